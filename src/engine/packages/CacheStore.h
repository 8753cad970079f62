// The download cache store of host mode: bundles fetched from the host into
// <data>/PackageCache/<Package>/ (DownloadCache), the package's own files read from the host.
// A bundle from an earlier run is checked (SHA-256) at its first load of the run; one that
// fails is deleted and, for an asynchronous load, fetched again in the same run before it loads.
//
//   auto store = CacheStore::Open("DefaultPackage", cacheParameters);   // throws
//   store->Downloads().store->Fetch(file, file.mainUrl, 60);
#pragma once

#include <memory>
#include <set>
#include <string>

#include "engine/packages/DownloadCache.h"
#include "engine/packages/PackageStore.h"

namespace engine::packages {

class CacheStore : public PackageStore, public std::enable_shared_from_this<CacheStore> {
public:
    // Creates the package's cache folder; throws std::runtime_error when it cannot.
    static std::shared_ptr<CacheStore> Open(const std::string& package,
                                            const FileSystemParameters& parameters);

    const std::string& Folder() const { return cache_->Folder(); }

    Task<std::string> ReadFile(std::string fileName, double timeout, bool appendTimeTicks) override;
    std::string BundlePath(const ManifestBundle& bundle) const override;
    DownloadTarget Downloads() const override { return {cache_, remote_}; }
    bool Holds(const ManifestBundle& bundle) const override;
    void Open(PackageBundleSource& source, bool sync) override;

private:
    CacheStore(std::shared_ptr<DownloadCache> cache, std::shared_ptr<IRemoteServices> remote,
               std::shared_ptr<DecryptionServices> decryption)
        : cache_(std::move(cache)),
          remote_(std::move(remote)),
          decryption_(std::move(decryption)) {}
    // Deletes the damaged file and loads it once it has been fetched again.
    void Refetch(PackageBundleSource& source, const std::string& why);

    std::shared_ptr<DownloadCache> cache_;
    std::shared_ptr<IRemoteServices> remote_;
    std::shared_ptr<DecryptionServices> decryption_;
    // Bundle files checked in this run.
    std::shared_ptr<std::set<std::string>> verified_ = std::make_shared<std::set<std::string>>();
};

}  // namespace engine::packages
