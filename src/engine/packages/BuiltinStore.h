// The built-in store: the package as the app ships it, read-only, in
// <streaming>/BuiltinPackages/<Package>/. Its catalog "<Package>.catalog" (a JSON array of bundle
// file names) lists the bundles built in; with kDisableCatalogFile every bundle of the manifest
// counts as present. Each bundle's SHA-256 is checked at its first load of the run; a file that
// fails is never loaded (nothing can fetch it again: the app's copy is as shipped).
//
//   auto store = BuiltinStore::Open("DefaultPackage", builtinParameters);   // throws
#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>

#include "engine/packages/PackageStore.h"

namespace engine::packages {

class BuiltinStore : public PackageStore {
public:
    // Throws std::runtime_error for a missing folder or a catalog that is not a list of names.
    static std::shared_ptr<BuiltinStore> Open(const std::string& package,
                                              const FileSystemParameters& parameters);

    Task<std::string> ReadFile(std::string fileName, double timeout, bool appendTimeTicks) override;
    std::string BundlePath(const ManifestBundle& bundle) const override;
    DownloadTarget Downloads() const override { return {}; }
    bool Holds(const ManifestBundle& bundle) const override;
    void Open(PackageBundleSource& source, bool sync) override;

private:
    BuiltinStore(std::string root, std::shared_ptr<DecryptionServices> decryption)
        : root_(std::move(root)), decryption_(std::move(decryption)) {}
    std::string root_;
    std::shared_ptr<DecryptionServices> decryption_;
    std::optional<std::set<std::string>> catalog_;  // none: every bundle is present
    // Bundle files checked in this run.
    std::shared_ptr<std::set<std::string>> verified_ = std::make_shared<std::set<std::string>>();
};

}  // namespace engine::packages
