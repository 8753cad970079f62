/*
 * Serves bundles from a writable download folder and repairs it at load time. A source is opened
 * from its cached file; if that fails, the file is removed and, for an asynchronous load,
 * downloaded again before the source is loaded from the new copy. A synchronous load fails
 * instead, and so does a bundle that is not cached. The callbacks own the store but only point at
 * the source.
 */
#include "engine/packages/CacheStore.h"

#include <filesystem>
#include <stdexcept>

#include "engine/log/Log.h"
#include "engine/packages/Downloader.h"
#include "engine/packages/PackageBundleSource.h"
#include "engine/packages/PackageManager.h"
#include "engine/packages/PackageSettings.h"

namespace fs = std::filesystem;

namespace engine::packages {

namespace {
// Tries of a cache file fetched again at its load (the downloader's count).
constexpr int kRefetchRetries = 3;
}  // namespace

std::shared_ptr<CacheStore> CacheStore::Open(const std::string& package,
                                             const FileSystemParameters& parameters) {
    std::string root = parameters.rootDirectory;
    if (root.empty()) root = PackageManager::DefaultCacheRoot();
    const std::string folder = root + "/" + package;
    std::error_code ec;
    // Not an error when the folder exists already; ec is set only when it cannot be made.
    fs::create_directories(folder, ec);
    if (ec)
        throw std::runtime_error("cannot create the cache folder " + folder + ": " + ec.message() +
                                 "; make the data folder writable or choose another (--data-dir)");
    return std::shared_ptr<CacheStore>(new CacheStore(std::make_shared<DownloadCache>(folder),
                                                      parameters.remoteServices,
                                                      parameters.decryptionServices));
}

Task<std::string> CacheStore::ReadFile(std::string fileName, double timeout, bool appendTimeTicks) {
    return ReadRemoteFile(remote_, std::move(fileName), timeout, appendTimeTicks);
}

bool CacheStore::Holds(const ManifestBundle& bundle) const {
    return cache_->Contains(bundle.file, bundle.size);
}

std::string CacheStore::BundlePath(const ManifestBundle& bundle) const {
    return Holds(bundle) ? cache_->PathOf(bundle.file) : "";
}

void CacheStore::Open(PackageBundleSource& source, bool sync) {
    const std::string path = BundlePath(source.Info());
    if (path.empty()) return source.Fail(kNotLocal);
    // A file checked as it arrived in this run is not hashed again.
    if (cache_->CheckedInThisRun(source.Info().file)) verified_->insert(source.Info().file);
    PackageBundleSource* target = &source;
    LoadCheckedFile(source, path, decryption_, sync, verified_,
                    [store = shared_from_this(), target, sync](const std::string& why) {
                        // Removed before either outcome, so even a synchronous failure leaves no
                        // bad file behind for the next load to find.
                        store->cache_->Remove(target->Info().file);
                        // A new download is finished by polling over later frames, which a
                        // synchronous caller cannot wait for.
                        if (sync) return target->Fail(why);
                        store->Refetch(*target, why);
                    });
}

void CacheStore::Refetch(PackageBundleSource& source, const std::string& why) {
    const ManifestBundle& b = source.Info();
    Log::Warning("CacheStore::Refetch(): " + why + "; it is deleted and downloaded again");
    auto fetch =
        std::make_shared<Downloader>(cache_, std::vector<DownloadFile>{DownloadOf(b, *remote_)}, 1,
                                     kRefetchRetries, PackageSettings::Get().Timeout(0));
    fetch->BeginDownload();
    // The source holds the step; the step must not hold the source.
    PackageBundleSource* target = &source;
    // Both lambdas hold the downloader, which keeps it alive until the step has run; nothing else
    // owns it after this method returns.
    source.After([fetch] { return fetch->IsDone(); },
                 [store = shared_from_this(), target, fetch] {
                     if (fetch->Status() != OperationStatus::Succeeded)
                         return target->Fail(fetch->Error());
                     // The downloaded file counts as checked from here on, so later opens in this
                     // run need not hash it.
                     store->verified_->insert(target->Info().file);
                     // Loads directly rather than through Open, so a failure here does not start
                     // another round of delete and download.
                     target->LoadFile(store->BundlePath(target->Info()), store->decryption_, false);
                 });
}

}  // namespace engine::packages
