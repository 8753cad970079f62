/*
 * Takes a package from opening its stores through reading a version and activating a verified
 * manifest to downloading bundles and loading assets. The order counts: version and manifest
 * requests fail until InitializeAsync has succeeded, and downloaders and loads need an active
 * manifest. `manifest_` decides what can be loaded, while `bundles_` lets overlapping loads of a
 * bundle share one counted source. The running coroutines keep the package alive, whereas the
 * callbacks given to sources and downloaders hold it weakly.
 */
#include "engine/packages/ResourcePackage.h"

#include <algorithm>
#include <ctime>
#include <stdexcept>

#include "engine/app/Application.h"
#include "engine/log/Log.h"
#include "engine/packages/InstalledManifest.h"
#include "engine/packages/PackageBundleSource.h"

namespace engine::packages {

namespace {

// The result keeps its trailing slash: "a/b/c.png" gives "a/b/", and "c.png" gives "".
std::string Folder(const std::string& location) {
    size_t slash = location.rfind('/');
    return slash == std::string::npos ? "" : location.substr(0, slash + 1);
}

}  // namespace

// ---- ResourcePackage ----

ResourcePackage::ResourcePackage(std::string name) : name_(std::move(name)) {}

// Sources are shared with the handles made in Load and can outlive the package, so those still in
// the table are detached from it first.
ResourcePackage::~ResourcePackage() {
    for (auto& [n, source] : bundles_) source->Detach();
}

// Does all its work before returning, so the operation handed back is already done. Only a running
// or successful initialisation blocks another call; after a failure the caller may try again with
// other parameters.
std::shared_ptr<PackageOperation> ResourcePackage::InitializeAsync(
    InitializeParameters parameters) {
    auto op = std::make_shared<PackageOperation>();
    const std::string fn = "ResourcePackage::InitializeAsync(): ";
    if (initStatus_ == OperationStatus::Processing || initStatus_ == OperationStatus::Succeeded) {
        op->Fail(
            fn + "package " + name_ + " is already " +
            (initStatus_ == OperationStatus::Processing ? "being initialised" : "initialised"));
        return op;
    }
    initStatus_ = OperationStatus::Processing;
    params_ = std::move(parameters);
    manifest_.reset();
    stores_ = {};
    installed_.reset();
    try {
        // When this throws, the assignment does not happen and `stores_` stays empty as reset
        // above, so a failed attempt leaves no stores behind.
        stores_ = OpenPackageStores(name_, params_);
    } catch (const std::exception& e) {
        initStatus_ = OperationStatus::Failed;
        op->Fail(fn + e.what());
        return op;
    }
    // Offline and simulated modes name no folder, so `installed_` stays null there, and
    // RunManifest takes that as the sign to skip its refusal check.
    if (!stores_.installedFolder.empty()) {
        installed_ = std::make_shared<InstalledManifest>(stores_.installedFolder, name_);
    }
    initStatus_ = OperationStatus::Succeeded;
    op->Succeed();
    return op;
}

std::shared_ptr<PackageOperation> ResourcePackage::RequestPackageVersionAsync(bool appendTimeTicks,
                                                                              double timeout) {
    auto op = std::make_shared<PackageOperation>();
    if (initStatus_ != OperationStatus::Succeeded) {
        op->Fail("ResourcePackage::RequestPackageVersionAsync(): package " + name_ +
                 " is not initialised; await InitializeAsync first");
        return op;
    }
    // Nobody awaits the flow; its result reaches the caller only through `op`, which both sides
    // share.
    RunVersion(op, appendTimeTicks, timeout).Forget();
    return op;
}

Task<void> ResourcePackage::RunVersion(std::shared_ptr<PackageOperation> op, bool appendTimeTicks,
                                       double timeout) {
    // Holds the package until the flow ends, since the caller may drop its last reference while
    // the file is still being read.
    auto self = shared_from_this();
    try {
        const std::string fileName = VersionFileName(name_);
        auto files = stores_.files;
        std::string text = co_await files->ReadFile(fileName, timeout, appendTimeTicks);
        // Stored before Succeed(), so a successful operation carries its version; an exception on
        // this line leaves the version empty and ends in the catch.
        op->version_ = ParseVersionFile(text);
        op->Succeed();
    } catch (const std::exception& e) {
        op->Fail(std::string("ResourcePackage::RequestPackageVersionAsync(): ") + e.what());
    }
}

std::shared_ptr<PackageOperation> ResourcePackage::UpdatePackageManifestAsync(std::string version,
                                                                              double timeout) {
    auto op = std::make_shared<PackageOperation>();
    const std::string fn = "ResourcePackage::UpdatePackageManifestAsync(): ";
    if (initStatus_ != OperationStatus::Succeeded) {
        op->Fail(fn + "package " + name_ + " is not initialised; await InitializeAsync first");
    } else if (version.empty()) {
        op->Fail(fn + "the version of package " + name_ + " is empty");
    } else if (!IsPlainName(version, kMaxVersionLength)) {
        // The version becomes part of the manifest and signature file names, so it is checked
        // before RunManifest builds them.
        op->Fail(fn + "the version '" + version + "' is not a plain name");
    } else {
        RunManifest(op, std::move(version), timeout).Forget();
    }
    return op;
}

Task<void> ResourcePackage::RunManifest(std::shared_ptr<PackageOperation> op, std::string version,
                                        double timeout) {
    auto self = shared_from_this();
    const std::string fn = "ResourcePackage::UpdatePackageManifestAsync(): ";
    const auto key = Application::Setting("trustedPackageKey");
    // Holds for every play mode, offline and simulated too: without a key no manifest can be
    // verified, so no file is even requested.
    if (!key || key->empty()) {
        op->Fail(fn +
                 "no trusted package key is set (setting \"trustedPackageKey\" of the app folder)");
        co_return;
    }
    const std::string manifestName = ManifestFileName(name_, version);
    const std::string signatureName = SignatureFileName(name_, version);
    std::string error;
    try {
        auto files = stores_.files;
        std::string text = co_await files->ReadFile(manifestName, timeout, false);
        std::string signature = co_await files->ReadFile(signatureName, timeout, false);
        // Read into a local first, so that an exception here or in the reads above leaves the
        // active manifest as it was.
        Manifest fresh = Manifest::ReadSigned(text, signature, *key, name_, version);
        // A remote store must not roll the package back or hold it on a stale build; the app's
        // own copies (built-in, simulated) are trusted as the app is.
        if (installed_) {
            // An empty text means the manifest is accepted; otherwise it is the reason for
            // refusing it. The current time goes in as seconds since the epoch.
            const std::string why =
                installed_->Refusal(fresh, static_cast<int64_t>(std::time(nullptr)));
            // KeepInstalled does more than word the message: it may make the installed manifest
            // the active one, so the package can load assets although this operation fails. A
            // failed read or signature does not pass through here and brings no installed version
            // back.
            if (!why.empty()) throw ManifestError(why + KeepInstalled(*key));
            std::string storeError;
            // Failing to store the manifest is only a warning, because it has already been
            // verified and accepted. The call needs `fresh` intact, so it stays ahead of the move
            // below.
            if (!installed_->Store(fresh, text, signature, &storeError)) {
                Log::Warning(fn + "cannot keep the manifest of " + name_ + " " +
                             OutsideText(version) + " as the installed one: " + storeError +
                             "; it is used in this run, but a later refused manifest finds no "
                             "installed version");
            }
        }
        // Replaces the active manifest as a whole, so pointers to the old one's assets or bundles
        // must not be kept across an update. Bundles already loaded stay in `bundles_`.
        manifest_ = std::move(fresh);
        op->Succeed();
        co_return;
    } catch (const std::exception& e) {
        error = e.what();
    }
    op->Fail(fn + error);
}

// Tries in turn the manifest already active, then the installed one, which it loads and activates,
// and otherwise only reports why there is none. It uses `installed_` without a null test, so it
// may be called only where that is set.
std::string ResourcePackage::KeepInstalled(std::string_view trustedKey) {
    if (manifest_) return "; version " + manifest_->version + " stays active";
    std::string error;
    if (auto installed = installed_->Load(trustedKey, &error)) {
        manifest_ = std::move(installed);
        return "; the installed version " + manifest_->version + " keeps running";
    }
    // Tells the two failures apart: an empty version means nothing was ever installed, and any
    // other means a manifest is recorded but could not be loaded.
    if (installed_->Version().empty()) return "; no version is installed to run instead";
    return "; the installed version " + installed_->Version() + " cannot be read either (" + error +
           ")";
}

std::optional<std::string> ResourcePackage::GetPackageVersion() const {
    if (!manifest_) return std::nullopt;
    return manifest_->version;
}

// Asks the stores in lookup order and takes the first path that is not empty. A store can hold a
// bundle without having it as a file, so an empty answer moves on to the next store and does not
// end the search.
std::string ResourcePackage::LocalBundlePath(const ManifestBundle& bundle) const {
    for (const auto& store : stores_.stores) {
        if (std::string path = store->BundlePath(bundle); !path.empty()) return path;
    }
    return "";
}

std::shared_ptr<Downloader> ResourcePackage::CreateResourceDownloader(int maxParallel, int retries,
                                                                      double timeout) {
    if (!manifest_) {
        throw std::logic_error("ResourcePackage::CreateResourceDownloader(): package " + name_ +
                               " has no manifest; update its manifest first");
    }
    // Downloads go to the last store (the cache, the web memory), for what no store holds.
    const DownloadTarget target =
        stores_.stores.empty() ? DownloadTarget{} : stores_.stores.back()->Downloads();
    std::vector<DownloadFile> files;
    // A last store that takes no downloads leaves the list empty, and the caller still gets a
    // downloader, one with nothing to fetch.
    if (target.store && target.remote) {
        for (const ManifestBundle& b : manifest_->bundles) {
            // Every store is asked, not just the target. With 10 bundles in the manifest, 3 of
            // them built in and 4 others cached, the downloader gets the remaining 3.
            const bool held = std::any_of(stores_.stores.begin(), stores_.stores.end(),
                                          [&](const auto& s) { return s->Holds(b); });
            if (!held) files.push_back(DownloadOf(b, *target.remote));
        }
    }
    // Taken before `files` is moved into the downloader, after which its size no longer tells
    // anything.
    const bool complete = files.empty();
    auto downloader =
        std::make_shared<Downloader>(target.store, std::move(files), maxParallel, retries, timeout);
    if (target.store) {
        // With nothing left to fetch, old files can go at once. Otherwise the cleaning waits for
        // the download to succeed, so an unfinished update does not cost the files of earlier
        // versions.
        if (complete) {
            CleanDownloads(*target.store);
        } else {
            // Weak references, so a downloader that the caller keeps does not hold the package or
            // the store alive; if either is gone by then, nothing is cleaned.
            std::weak_ptr<ResourcePackage> self = weak_from_this();
            std::weak_ptr<FileStore> store = target.store;
            downloader->SetOnSucceeded([self, store] {
                auto p = self.lock();
                auto s = store.lock();
                if (p && s) p->CleanDownloads(*s);
            });
            downloader_ = downloader;
        }
    }
    return downloader;
}

void ResourcePackage::CleanDownloads(FileStore& store) {
    if (!manifest_) return;
    // A downloader of an earlier manifest still writes its files.
    if (auto running = downloader_.lock(); running && running->IsBegun() && !running->IsDone())
        return;
    // KeepOnly drops what this set does not name, so each group that may still be read has to be
    // added. The installed manifest's files are in it so that falling back to that version still
    // finds its bundles.
    std::set<std::string> keep = installed_ ? installed_->FileNames() : std::set<std::string>{};
    for (const ManifestBundle& b : manifest_->bundles) keep.insert(b.file);
    // A bundle loaded from an earlier manifest keeps its file while it is held.
    for (const auto& [name, source] : bundles_) keep.insert(source->Info().file);
    (void)store.KeepOnly(keep);
}

bool ResourcePackage::CheckLocationValid(std::string_view location) const {
    return manifest_ && manifest_->FindAsset(location) != nullptr;
}

std::vector<ManifestAsset> ResourcePackage::GetAllAssetInfos() const {
    return manifest_ ? manifest_->assets : std::vector<ManifestAsset>{};
}

std::shared_ptr<AssetHandle> ResourcePackage::LoadAssetAsync(const std::string& location,
                                                             std::optional<AssetKind> kind,
                                                             uint32_t /*priority*/) {
    return Load(location, kind, false, false);
}

std::shared_ptr<AssetHandle> ResourcePackage::LoadAssetSync(const std::string& location,
                                                            std::optional<AssetKind> kind) {
    return Load(location, kind, false, true);
}

std::shared_ptr<AssetHandle> ResourcePackage::LoadAllAssetsAsync(const std::string& location,
                                                                 uint32_t /*priority*/) {
    return Load(location, std::nullopt, true, false);
}

// Checks the location and the kind, gathers the wanted assets, then either reads loose files on
// the spot or ties the handle to a bundle's shared source. Errors found here come back as a failed
// handle, so callers need not catch anything for them.
std::shared_ptr<AssetHandle> ResourcePackage::Load(const std::string& location,
                                                   std::optional<AssetKind> kind, bool all,
                                                   bool sync) {
    auto failed = [&](const std::string& why) {
        return std::make_shared<AssetHandle>(std::vector<LoadedAsset>{}, why, all);
    };
    const ManifestAsset* asset = manifest_ ? manifest_->FindAsset(location) : nullptr;
    if (!asset) return failed("'" + location + "' is not an asset of package " + name_);
    if (kind && *kind != asset->kind) {
        return failed("'" + location + "' is a " + std::string(AssetKindName(asset->kind)) +
                      " asset, not a " + std::string(AssetKindName(*kind)) + " asset");
    }
    // The assets that share the bundle (a simulated build: the folder) of the location.
    std::vector<AssetHandle::Wanted> wanted;
    std::vector<const ManifestAsset*> members;
    if (all) {
        for (const ManifestAsset& a : manifest_->assets) {
            // Folders must match exactly: for "Assets/UI/a.png" a simulated build takes
            // "Assets/UI/b.png" but not "Assets/UI/Icons/c.png".
            if (manifest_->simulated ? Folder(a.location) == Folder(location)
                                     : a.bundle == asset->bundle) {
                members.push_back(&a);
            }
        }
    } else {
        members.push_back(asset);
    }
    for (const ManifestAsset* a : members) wanted.push_back({a->location, a->kind});

    if (manifest_->simulated) {
        std::vector<LoadedAsset> loaded;
        try {
            // Loose files are read before the call returns, even for an asynchronous load. One
            // that fails makes the whole handle fail, and the assets read before it are dropped.
            for (const ManifestAsset* a : members)
                loaded.push_back(stores_.files->ReadLooseAsset(*a));
        } catch (const std::exception& e) {
            return failed(e.what());
        }
        return std::make_shared<AssetHandle>(std::move(loaded), "", all);
    }
    // The members gathered above all lie in this one bundle, so a single source serves the whole
    // handle.
    const ManifestBundle* bundle = manifest_->FindBundle(asset->bundle);
    if (!bundle)
        return failed("the manifest of package " + name_ + " lists no bundle " + asset->bundle);
    auto handle =
        std::make_shared<AssetHandle>(AcquireBundle(*bundle, sync), std::move(wanted), all);
    return handle;
}

// Returns the bundle's source with one holder already counted for the caller, starting the load
// when the table has no entry of that name.
std::shared_ptr<detail::BundleSource> ResourcePackage::AcquireBundle(const ManifestBundle& b,
                                                                     bool sync) {
    auto it = bundles_.find(b.name);
    if (it != bundles_.end()) {
        if (sync) it->second->CompleteNow();
        it->second->AddRef();
        return it->second;
    }
    std::weak_ptr<ResourcePackage> self = weak_from_this();
    // The package owns the source through `bundles_`, so the callback must not own the package in
    // return; a strong reference would form a cycle that frees neither.
    auto source = std::make_shared<PackageBundleSource>(b, [self](const std::string& name) {
        if (auto p = self.lock()) p->ReleaseBundle(name);
    });
    // The holder and the table entry come before the store is opened, because a load that ends at
    // once may call ReleaseBundle, which looks for both. If a failure removes the entry again, the
    // local pointer keeps the source alive for the return.
    source->AddRef();
    bundles_[b.name] = source;
    PackageStore* store = stores_.StoreOf(b);
    if (!store) {
        // Failing the source, instead of throwing, lets the caller's handle report the reason like
        // that of any other failed load.
        source->Fail("package " + name_ + " has no store to load it from");
    } else {
        store->Open(*source, sync);
    }
    return source;
}

// Only removes the table's own reference; handles that still share the source keep it. The lookup
// goes by name, so a late call from a source that was already replaced finds the newer one, which
// stays while it has holders and has not failed.
void ResourcePackage::ReleaseBundle(const std::string& name) {
    auto it = bundles_.find(name);
    if (it == bundles_.end()) return;
    // A failed load leaves the table at once, so the next load tries again.
    if (it->second->Holders() == 0 || it->second->HasFailed()) bundles_.erase(it);
}

}  // namespace engine::packages
