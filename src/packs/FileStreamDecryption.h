// Descrambling services for bundles the manifest marks as encrypted. A scrambled bundle is the
// bundle file with every byte XOR one key byte (no header, same size), so decoding may start at
// any offset and is the same operation as scrambling.
//   FileStreamDecryption          files of the built-in folder and the download cache
//   BundleStream                  a file stream whose block read decodes what it delivers
//   WebFileStreamTestDecryption   bundles of the web store, decoded in memory
//
//   FileStreamDecryption services;
//   auto r = services.LoadAssetBundle({"ui", "/cache/DefaultPackage/ab12....bundle", crc});
//   if (r.bundle) { ... }   // the package manager keeps r.stream open while the bundle is loaded
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/io/FileStream.h"
#include "engine/packages/DecryptionServices.h"

class FileStreamDecryption : public engine::packages::DecryptionServices {
public:
    FileStreamDecryption() = default;

    // Opens a BundleStream (mode Open, access Read, share Read) and loads the bundle from it in
    // 1024-byte block reads. A file that cannot be opened throws IOError and leaves no stream open.
    engine::packages::FileLoadResult LoadAssetBundle(const engine::packages::FileLoadRequest& request) override;
    engine::packages::FileLoadResult LoadAssetBundleAsync(const engine::packages::FileLoadRequest& request) override;
    // Not offered for scrambled files: always throws NotImplementedError.
    std::vector<uint8_t> ReadFileData(const engine::packages::FileLoadRequest& request) override;
    std::string ReadFileText(const engine::packages::FileLoadRequest& request) override;

private:
    static uint32_t GetManagedReadBufferSize();
};

class BundleStream : public engine::FileStream {
public:
    // The built-in key byte; the pack tool scrambles with the same value.
    static constexpr uint8_t KEY = 0xA7;

    BundleStream(const std::string& path, engine::FileMode mode, engine::FileAccess access, engine::FileShare share);
    BundleStream(const std::string& path, engine::FileMode mode);

    // The file stream's read, then XOR of exactly the delivered bytes array[offset .. offset+n)
    // with the key of this moment: KEY while BaseInfo::IsApproved, else BaseInfo::Encrypt.
    int32_t Read(uint8_t* array, int32_t offset, int32_t count) override;
};

class WebFileStreamTestDecryption : public engine::packages::WebDecryptionServices {
public:
    WebFileStreamTestDecryption() = default;

    // Decodes the whole array in place with BundleStream::KEY and loads the bundle from it.
    engine::packages::WebLoadResult LoadAssetBundle(const engine::packages::WebLoadRequest& request) override;
};
