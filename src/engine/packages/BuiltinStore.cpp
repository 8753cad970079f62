/*
 * Serves bundles straight from a read-only folder. Opening the store decides which bundles count
 * as present, and Holds, BundlePath and the load of a source all rest on that one answer. A bundle
 * that is absent or fails its check fails its source at once, with no second try.
 */
#include "engine/packages/BuiltinStore.h"

#include <filesystem>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "engine/app/AtomicFile.h"
#include "engine/packages/PackageBundleSource.h"

namespace fs = std::filesystem;

namespace engine::packages {

std::shared_ptr<BuiltinStore> BuiltinStore::Open(const std::string& package,
                                                 const FileSystemParameters& parameters) {
    std::error_code ec;
    const std::string& root = parameters.rootDirectory;
    if (root.empty() || !fs::is_directory(root, ec)) {
        throw std::runtime_error("the built-in folder " + root + " of package " + package +
                                 " does not exist; restore the app's built-in files");
    }
    std::shared_ptr<BuiltinStore> store(new BuiltinStore(root, parameters.decryptionServices));
    if (parameters.Parameter(kDisableCatalogFile)) return store;
    // Set before the file is read: an empty set means no bundle is present, while an unset
    // catalog_ means every bundle is.
    store->catalog_.emplace();
    std::string text;
    // No catalog file: nothing is built in.
    if (!ReadWholeFile(root + "/" + package + ".catalog", text)) return store;
    try {
        for (const auto& f : nlohmann::json::parse(text))
            store->catalog_->insert(f.get<std::string>());
    } catch (const std::exception& e) {
        throw std::runtime_error("the built-in catalog of package " + package +
                                 " is not a JSON array of names: " + e.what() +
                                 "; rebuild the built-in files with the pack tool");
    }
    return store;
}

// Timeout and time ticks are ignored for a local file. The coroutine reaches root_ through the
// store, which must outlive it.
Task<std::string> BuiltinStore::ReadFile(std::string fileName, double, bool) {
    co_return ReadLocalFile(root_, fileName);
}

bool BuiltinStore::Holds(const ManifestBundle& bundle) const {
    return !catalog_ || catalog_->count(bundle.file) > 0;
}

std::string BuiltinStore::BundlePath(const ManifestBundle& bundle) const {
    return Holds(bundle) ? root_ + "/" + bundle.file : "";
}

void BuiltinStore::Open(PackageBundleSource& source, bool sync) {
    const std::string path = BundlePath(source.Info());
    if (path.empty()) return source.Fail(kNotLocal);
    PackageBundleSource* target = &source;
    // verified_ is shared with the load, so a file that passed need not be hashed at its next one.
    // The callback holds a bare pointer and must not run after the source is gone.
    LoadCheckedFile(source, path, decryption_, sync, verified_,
                    [target](const std::string& why) { target->Fail(why); });
}

}  // namespace engine::packages
