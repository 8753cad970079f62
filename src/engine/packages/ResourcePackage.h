// One asset package: its initialisation in a play mode, version request, manifest update (the
// manifest is signed and verified against the trusted key), downloader of missing bundles,
// location check, asset list and asset loads with handles.
//
//   auto pkg = PackageManager::CreatePackage("DefaultPackage");
//   auto init = pkg->InitializeAsync(InitializeParameters::Host(std::nullopt, cacheParams));
//   ... wait for init->IsDone(), then:
//   auto ver = pkg->RequestPackageVersionAsync(false, 60);          // ver->PackageVersion()
//   auto upd = pkg->UpdatePackageManifestAsync(ver->PackageVersion(), 60);
//   auto dl = pkg->CreateResourceDownloader(8, 3, 60);              // throws without a manifest
//   auto h = pkg->LoadAssetAsync("Assets/DefaultPackage/Prefab/Entry.prefab", AssetKind::Template);
//
// Operations run as flows on the frame loop and complete on the main thread; poll IsDone() once
// a frame. Every bundle is checked before it is loaded: its SHA-256 against the verified
// manifest (on download for the cache, at the first load otherwise) and its CRC32 by the bundle
// loader, in every store, so code images only ever come from checked bundles.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "engine/packages/AssetHandle.h"
#include "engine/packages/Downloader.h"
#include "engine/packages/InitializeParameters.h"
#include "engine/packages/Manifest.h"
#include "engine/packages/OperationStatus.h"
#include "engine/packages/PackageStore.h"
#include "engine/tasks/Task.h"

namespace engine::packages {

class InstalledManifest;
class PackageBundleSource;

// A package operation: initialisation, version request, manifest update.
class PackageOperation {
public:
    OperationStatus Status() const { return status_; }
    bool IsDone() const {
        return status_ == OperationStatus::Succeeded || status_ == OperationStatus::Failed;
    }
    const std::string& Error() const { return error_; }
    float Progress() const { return IsDone() ? 1.0f : 0.0f; }
    // The version request's result ("" unless it succeeded).
    const std::string& PackageVersion() const { return version_; }

private:
    friend class ResourcePackage;
    void Succeed() { status_ = OperationStatus::Succeeded; }
    void Fail(std::string error) {
        error_ = std::move(error);
        status_ = OperationStatus::Failed;
    }
    OperationStatus status_ = OperationStatus::Processing;
    std::string error_;
    std::string version_;
};

class ResourcePackage : public std::enable_shared_from_this<ResourcePackage> {
public:
    explicit ResourcePackage(std::string name);
    ~ResourcePackage();
    ResourcePackage(const ResourcePackage&) = delete;
    ResourcePackage& operator=(const ResourcePackage&) = delete;

    const std::string& PackageName() const { return name_; }
    OperationStatus InitializeStatus() const { return initStatus_; }
    PlayMode Mode() const { return params_.mode; }
    const InitializeParameters& Parameters() const { return params_; }

    // Once: a second call while one is running or after success fails at once.
    std::shared_ptr<PackageOperation> InitializeAsync(InitializeParameters parameters);
    // The version of the package at its source. `appendTimeTicks` adds "?t=<ms>" to a remote URL.
    std::shared_ptr<PackageOperation> RequestPackageVersionAsync(bool appendTimeTicks = true,
                                                                 double timeout = 60);
    // Loads and verifies the manifest of `version`; on success it becomes the active manifest.
    std::shared_ptr<PackageOperation> UpdatePackageManifestAsync(std::string version,
                                                                 double timeout = 60);
    // The active manifest's version, none without one.
    std::optional<std::string> GetPackageVersion() const;
    const Manifest* ActiveManifest() const { return manifest_ ? &*manifest_ : nullptr; }

    // A downloader for every bundle of the active manifest that is not available locally.
    // Throws std::logic_error when the package has no manifest.
    std::shared_ptr<Downloader> CreateResourceDownloader(int maxParallel, int retries,
                                                         double timeout);

    // Whether the active manifest maps the location to an asset.
    bool CheckLocationValid(std::string_view location) const;
    // The active manifest's assets, in its order (empty without one).
    std::vector<ManifestAsset> GetAllAssetInfos() const;

    // Typed loads; `kind` none takes the manifest's kind. An unknown location, a kind that
    // differs or a bundle that fails gives a done, failed handle (never an exception).
    std::shared_ptr<AssetHandle> LoadAssetAsync(const std::string& location,
                                                std::optional<AssetKind> kind = std::nullopt,
                                                uint32_t priority = 0);
    std::shared_ptr<AssetHandle> LoadAssetSync(const std::string& location,
                                               std::optional<AssetKind> kind = std::nullopt);
    // Every asset of the bundle that holds `location`, in the manifest's order.
    std::shared_ptr<AssetHandle> LoadAllAssetsAsync(const std::string& location,
                                                    uint32_t priority = 0);

    // Bundles loaded or loading right now.
    size_t LoadedBundleCount() const { return bundles_.size(); }
    // Where a bundle file of the active manifest is read from ("" when it is not local).
    std::string LocalBundlePath(const ManifestBundle& bundle) const;

private:
    Task<void> RunVersion(std::shared_ptr<PackageOperation> op, bool appendTimeTicks,
                          double timeout);
    Task<void> RunManifest(std::shared_ptr<PackageOperation> op, std::string version,
                           double timeout);
    std::shared_ptr<AssetHandle> Load(const std::string& location, std::optional<AssetKind> kind,
                                      bool all, bool sync);
    std::shared_ptr<detail::BundleSource> AcquireBundle(const ManifestBundle& bundle, bool sync);
    void ReleaseBundle(const std::string& name);
    // After a refused manifest: the text that says which version stays active.
    [[nodiscard]] std::string KeepInstalled(std::string_view trustedKey);
    // Once the active manifest's files have all arrived: drops every other downloaded file.
    void CleanDownloads(FileStore& store);

    std::string name_;
    OperationStatus initStatus_ = OperationStatus::None;
    InitializeParameters params_;
    std::optional<Manifest> manifest_;
    PackageStores stores_;                          // picked by the initialisation
    std::shared_ptr<InstalledManifest> installed_;  // remote play modes
    std::weak_ptr<Downloader> downloader_;          // the latest, while it runs
    std::map<std::string, std::shared_ptr<PackageBundleSource>> bundles_;
};

}  // namespace engine::packages
