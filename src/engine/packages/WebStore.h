// The web store of web mode: bundles fetched from the host into memory (WebMemoryStore), checked
// (size, CRC32, SHA-256) before they are kept; the package's own files read from the host. A
// bundle that is not in memory yet is fetched at its asynchronous load; a synchronous load
// cannot wait for it.
//
//   WebStore store(webRemoteParameters);
//   store.Open(*source, /*sync=*/false);    // from memory, or fetched first
#pragma once

#include <memory>
#include <string>

#include "engine/packages/PackageStore.h"
#include "engine/packages/WebMemoryStore.h"

namespace engine::packages {

class WebStore : public PackageStore {
public:
    explicit WebStore(const FileSystemParameters& parameters);

    Task<std::string> ReadFile(std::string fileName, double timeout, bool appendTimeTicks) override;
    std::string BundlePath(const ManifestBundle&) const override { return ""; }
    DownloadTarget Downloads() const override { return {memory_, remote_}; }
    bool Holds(const ManifestBundle& bundle) const override;
    void Open(PackageBundleSource& source, bool sync) override;

private:
    std::shared_ptr<WebMemoryStore> memory_;
    std::shared_ptr<IRemoteServices> remote_;
    std::shared_ptr<WebDecryptionServices> decryption_;
};

}  // namespace engine::packages
