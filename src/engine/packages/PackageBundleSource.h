// A bundle of a package shared by the handles on its assets, while it loads and while it is
// loaded. The store that holds the bundle starts its load (PackageStore::Open): from a file,
// from bytes in memory, or after a fetch; the handles poll Update() once a frame.
//
//   auto source = std::make_shared<PackageBundleSource>(bundle, [](const std::string& name) {...});
//   source->AddRef();
//   store.Open(*source, /*sync=*/false);       // LoadFile / LoadMemory / After(...)
//   ... each frame: if (source->Update()) source->Bundle() or source->Error()
//
// A failed load ends at once with an error that names the bundle, logged once. The last
// Release() unloads the bundle and closes its stream. Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/bundles/AssetBundle.h"
#include "engine/packages/AssetHandle.h"
#include "engine/packages/BackgroundRead.h"
#include "engine/packages/DecryptionServices.h"
#include "engine/packages/Manifest.h"

namespace engine::packages {

class PackageBundleSource : public detail::BundleSource,
                            public std::enable_shared_from_this<PackageBundleSource> {
public:
    // `left` is called with the bundle's name when the source fails or its last holder lets go,
    // so the package forgets it.
    PackageBundleSource(ManifestBundle bundle, std::function<void(const std::string&)> left);
    ~PackageBundleSource() override;
    PackageBundleSource(const PackageBundleSource&) = delete;
    PackageBundleSource& operator=(const PackageBundleSource&) = delete;

    bool Update() override;
    float Progress() const override;
    std::shared_ptr<AssetBundle> Bundle() const override;
    const std::string& Error() const override { return error_; }
    void Release() override;

    const ManifestBundle& Info() const { return info_; }
    void AddRef() { ++refs_; }
    int Holders() const { return refs_; }
    bool HasFailed() const { return !error_.empty(); }
    // The package is gone: nobody to tell any more.
    void Detach() { left_ = nullptr; }
    // A synchronous load while an asynchronous one runs: reads the rest now.
    void CompleteNow();

    // Ends the load without a bundle; `why` is logged with the bundle's name.
    void Fail(const std::string& why);
    // Loads from the file at `path`, through `decryption` when the bundle is encrypted; a
    // pending load (not `sync`) goes on in Update().
    void LoadFile(const std::string& path, const std::shared_ptr<DecryptionServices>& decryption,
                  bool sync);
    // Loads from the whole file in memory, through `decryption` when the bundle is encrypted
    // (it decodes a copy: the store keeps its bytes).
    void LoadMemory(std::shared_ptr<const std::vector<uint8_t>> bytes,
                    const std::shared_ptr<WebDecryptionServices>& decryption);
    // Reads the bundle file at `path` whole on a worker thread (with `sha`, its SHA-256 of the
    // stored bytes taken as they arrive; `decode`, if set, decodes each block; then the CRC32
    // of the plain bytes) and parses the bytes, without a copy, once they are there. `accept`
    // (if set) sees the finished read first and returns false when it has ended the load
    // itself (e.g. a SHA-256 that differs).
    void ReadFile(const std::string& path, bool sha,
                  std::function<bool(const BackgroundRead& read)> accept = nullptr,
                  DecryptionServices::BlockDecoder decode = nullptr);
    // Waits in Update() until `ready` is true, then calls `next`, which goes on with the load.
    // `wait` (if set) blocks until `ready` holds, for a synchronous load that joins this one.
    void After(std::function<bool()> ready, std::function<void()> next,
               std::function<void()> wait = nullptr);

private:
    void Loaded(std::shared_ptr<AssetBundle> bundle);
    void Unload();

    ManifestBundle info_;
    std::function<void(const std::string&)> left_;
    int refs_ = 0;
    bool done_ = false;
    std::string error_;
    std::shared_ptr<AssetBundle> bundle_;
    std::shared_ptr<BundleLoadOperation> pending_;
    std::shared_ptr<Stream> stream_;
    std::function<bool()> ready_;
    std::function<void()> next_;
    std::function<void()> wait_;
};

}  // namespace engine::packages
