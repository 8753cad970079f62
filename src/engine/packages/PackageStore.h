// One place a package's files live in a play mode. A package's initialisation picks its stores
// (OpenPackageStores); the package then asks them, never the play mode, where a file is:
//   BuiltinStore      the app's built-in folder (offline mode; optional in host mode)
//   CacheStore        the download cache, filled from the host (host mode)
//   WebStore          bundles fetched from the host into memory (web mode)
//   SimulationStore   the loose files of a simulated build (editor simulation)
//
//   PackageStores s = OpenPackageStores("DefaultPackage", parameters);   // throws
//   std::string text = co_await s.files->ReadFile("DefaultPackage.version", 60, false);
//   PackageStore* store = s.StoreOf(bundle);          // the first that holds it, else the last
//   store->Open(*source, /*sync=*/false);
//
// Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/packages/AssetHandle.h"
#include "engine/packages/FileStore.h"
#include "engine/packages/IRemoteServices.h"
#include "engine/packages/InitializeParameters.h"
#include "engine/packages/Manifest.h"
#include "engine/tasks/Task.h"

namespace engine::packages {

class PackageBundleSource;

// Why a bundle that no file store holds cannot be loaded.
inline constexpr const char* kNotLocal =
    "it is not in the built-in folder nor in the download cache; run the package's downloader "
    "first";

// Where a store's downloads go and where they come from.
struct DownloadTarget {
    std::shared_ptr<FileStore> store;
    std::shared_ptr<IRemoteServices> remote;
};

class PackageStore {
public:
    virtual ~PackageStore() = default;

    // One of the package's own files (version file, manifest, signature). Throws
    // std::runtime_error that names the file or URL and the cause.
    virtual Task<std::string> ReadFile(std::string fileName, double timeout,
                                       bool appendTimeTicks) = 0;
    // The local path of the bundle's file in this store; "" when it is not here as a file.
    virtual std::string BundlePath(const ManifestBundle& bundle) const = 0;
    // Where a downloader stores the bundles it fetches for this store; none: it takes none.
    virtual DownloadTarget Downloads() const = 0;
    // Whether the store holds the bundle, so nothing needs to be fetched.
    virtual bool Holds(const ManifestBundle& bundle) const = 0;
    // Starts loading the bundle of `source` (its Info()) from this store.
    virtual void Open(PackageBundleSource& source, bool sync) = 0;
    // A simulated build's asset read from its loose file; throws for a file that cannot be read
    // or differs from what the build recorded. Stores of bundles hold no loose files.
    virtual LoadedAsset ReadLooseAsset(const ManifestAsset& asset);
};

// The stores of one initialisation, in the order a bundle is looked for.
struct PackageStores {
    std::vector<std::shared_ptr<PackageStore>> stores;
    std::shared_ptr<PackageStore> files;  // where the version file and the manifest are read
    // The folder that keeps the manifest accepted from a remote store ("" for the app's own
    // copies, which are trusted as the app is).
    std::string installedFolder;

    // The first store that holds the bundle, else the last one (where it would be fetched to).
    PackageStore* StoreOf(const ManifestBundle& bundle) const;
};

// Checks the parameters of `parameters.mode` and opens its stores; throws std::runtime_error
// that says what is missing.
PackageStores OpenPackageStores(const std::string& package, const InitializeParameters& parameters);

// Loads a bundle file whose SHA-256 is checked at its first load of the run (`verified` holds
// the files checked so far); a file that fails goes to `mismatch` with the reason instead. An
// asynchronous load reads and hashes the file on a worker thread (a plain one once, for both),
// so no frame waits for it.
void LoadCheckedFile(PackageBundleSource& source, const std::string& path,
                     const std::shared_ptr<DecryptionServices>& decryption, bool sync,
                     const std::shared_ptr<std::set<std::string>>& verified,
                     std::function<void(const std::string& why)> mismatch);

// What a downloader fetches for a bundle: its name, check and URLs from `remote`.
DownloadFile DownloadOf(const ManifestBundle& bundle, IRemoteServices& remote);
// Reads a package file from a local folder; throws naming the path.
std::string ReadLocalFile(const std::string& root, const std::string& fileName);
// Reads a package file from its remote main URL (at most kMaxManifestBytes); throws the
// request's failure.
Task<std::string> ReadRemoteFile(std::shared_ptr<IRemoteServices> remote, std::string fileName,
                                 double timeout, bool appendTimeTicks);

}  // namespace engine::packages
