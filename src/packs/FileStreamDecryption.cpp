/*
 * Opens scrambled bundle files as decoding streams for the bundle loader and decodes web bundles
 * in memory. BundleStream::Read does the work for files, so the loader receives plain bytes, and
 * AsyncBlockDecoder offers the same XOR for worker threads. Both use BundleStream::CurrentKey(),
 * the stream at every read and the decoder once when it is made, whereas the web path uses the
 * fixed KEY.
 */
#include "packs/FileStreamDecryption.h"

#include <memory>

#include "core/BaseInfo.h"
#include "engine/bundles/AssetBundle.h"
#include "engine/io/Xor.h"

using engine::packages::FileLoadRequest;
using engine::packages::FileLoadResult;

namespace {

std::shared_ptr<BundleStream> OpenBundleStream(const FileLoadRequest& request) {
    return std::make_shared<BundleStream>(request.filePath, engine::FileMode::Open,
                                          engine::FileAccess::Read, engine::FileShare::Read);
}

}  // namespace

FileLoadResult FileStreamDecryption::LoadAssetBundle(const FileLoadRequest& request) {
    auto stream = OpenBundleStream(request);
    engine::BundleLoadResult loaded =
        engine::AssetBundle::LoadFromStream(stream, request.crc, GetManagedReadBufferSize());
    // The stream goes out with the bundle so that the receiver can keep it open while the bundle
    // is loaded.
    return {loaded.bundle, nullptr, stream, loaded.error};
}

FileLoadResult FileStreamDecryption::LoadAssetBundleAsync(const FileLoadRequest& request) {
    auto stream = OpenBundleStream(request);
    auto pending =
        engine::AssetBundle::LoadFromStreamAsync(stream, request.crc, GetManagedReadBufferSize());
    // Bundle and error are empty at this point; the outcome comes through `pending`.
    return {nullptr, pending, stream, {}};
}

std::vector<uint8_t> FileStreamDecryption::ReadFileData(const FileLoadRequest& request) {
    throw engine::packages::NotImplementedError(
        "FileStreamDecryption::ReadFileData(): reading the raw bytes of bundle '" +
        request.bundleName + "' is not supported");
}

std::string FileStreamDecryption::ReadFileText(const FileLoadRequest& request) {
    throw engine::packages::NotImplementedError(
        "FileStreamDecryption::ReadFileText(): reading the text of bundle '" + request.bundleName +
        "' is not supported");
}

engine::packages::DecryptionServices::BlockDecoder FileStreamDecryption::AsyncBlockDecoder(
    const engine::packages::FileLoadRequest& /*request*/) {
    // Read once and captured by value, so one decoder keeps one key and the worker thread does not
    // touch BaseInfo.
    const uint8_t key = BundleStream::CurrentKey();
    // The offset is ignored because a single key byte decodes each position alike.
    return [key](uint64_t, uint8_t* bytes, size_t n) { engine::XorInPlace(bytes, n, key); };
}

uint32_t FileStreamDecryption::GetManagedReadBufferSize() {
    return 1024;
}

BundleStream::BundleStream(const std::string& path, engine::FileMode mode,
                           engine::FileAccess access, engine::FileShare share)
    : engine::FileStream(path, mode, access, share) {}

BundleStream::BundleStream(const std::string& path, engine::FileMode mode)
    : engine::FileStream(path, mode) {}

int32_t BundleStream::Read(uint8_t* array, int32_t offset, int32_t count) {
    int32_t n = engine::FileStream::Read(array, offset, count);
    // Only delivered bytes may be changed: with offset 16, count 1024 and n = 100, that is
    // array[16] to array[115].
    engine::XorInPlace(array + offset, static_cast<size_t>(n), CurrentKey());
    return n;
}

uint8_t BundleStream::CurrentKey() {
    return BaseInfo::IsApproved() ? KEY : BaseInfo::Encrypt();
}

engine::packages::WebLoadResult WebFileStreamTestDecryption::LoadAssetBundle(
    const engine::packages::WebLoadRequest& request) {
    // Works in the request's own buffer although the request is const. XOR undoes itself, so a
    // second pass over the same buffer would scramble it again.
    engine::XorInPlace(request.fileData.data(), request.fileData.size(), BundleStream::KEY);
    engine::BundleLoadResult loaded =
        engine::AssetBundle::LoadFromMemory(request.fileData, request.crc);
    return {loaded.bundle, loaded.error};
}
