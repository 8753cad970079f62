// The package manager's decryption services: what it asks of the object that loads bundles the
// manifest marks as encrypted, and the records it hands over and gets back.
//
//   FileLoadResult r = services.LoadAssetBundle({bundle.name, cachePath, bundle.crc32});
//   if (!r.bundle) Fail(bundle.name + ": " + r.error);
//   ...                                            // on unload:
//   r.bundle->Unload(); r.stream->Close();         // the manager owns the stream
//
// Services may throw (a file that cannot be opened: IOError; an operation a service does not
// offer: NotImplementedError); the manager reports the failure in its own words.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/bundles/AssetBundle.h"
#include "engine/io/Stream.h"

namespace engine::packages {

// An operation a service does not offer.
class NotImplementedError : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

// File load request: a bundle file in the built-in folder or in the cache.
struct FileLoadRequest {
    std::string bundleName;
    std::string filePath;
    uint32_t crc = 0;  // the manifest's CRC32 of the plain bundle
};

// File load result. `bundle` (synchronous load; none when refused, see `error`) or `pending`
// (asynchronous load), and the open stream the bundle is read from: the package manager keeps
// it while the bundle stays loaded, then closes it. The service keeps no reference to it.
struct [[nodiscard]] FileLoadResult {
    std::shared_ptr<AssetBundle> bundle;
    std::shared_ptr<BundleLoadOperation> pending;
    std::shared_ptr<Stream> stream;
    std::string error;
};

// Web load request: the whole downloaded bundle file, which the service may change in place.
struct WebLoadRequest {
    std::string bundleName;
    uint32_t crc = 0;
    std::span<uint8_t> fileData;
};

struct [[nodiscard]] WebLoadResult {
    std::shared_ptr<AssetBundle> bundle;  // none when refused
    std::string error;
};

// Services for bundles read from files (built-in folder, download cache).
class DecryptionServices {
public:
    virtual ~DecryptionServices() = default;
    virtual FileLoadResult LoadAssetBundle(const FileLoadRequest& request) = 0;
    virtual FileLoadResult LoadAssetBundleAsync(const FileLoadRequest& request) = 0;
    virtual std::vector<uint8_t> ReadFileData(const FileLoadRequest& request) = 0;
    virtual std::string ReadFileText(const FileLoadRequest& request) = 0;

    // Decodes `n` bytes of the file that start at `offset`, in place. Called on a worker thread.
    using BlockDecoder = std::function<void(uint64_t offset, uint8_t* bytes, size_t n)>;
    // For a service whose encrypted file is the plain bundle with its bytes transformed block by
    // block: a decoder that may run on a worker thread. With one, an asynchronous load reads,
    // hashes and decodes the file off the main thread and parses the decoded bytes, and
    // LoadAssetBundleAsync is not called. None (the default): LoadAssetBundleAsync loads it.
    virtual BlockDecoder AsyncBlockDecoder(const FileLoadRequest& /*request*/) { return nullptr; }
};

// Services for bundles of the web store, downloaded whole into memory.
class WebDecryptionServices {
public:
    virtual ~WebDecryptionServices() = default;
    virtual WebLoadResult LoadAssetBundle(const WebLoadRequest& request) = 0;
};

}  // namespace engine::packages
