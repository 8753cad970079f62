// The simulation store of editor simulation: the loose files of a simulated build
// (`packtool simulate`, <app>/simulated/<Package>/). It holds no bundles; an asset is read from
// its loose file and used only when the file's size and SHA-256 are the ones the signed
// simulated manifest recorded, so no code image reaches the runtime unchecked.
//
//   auto store = SimulationStore::Open("DefaultPackage", editorParameters);   // throws
//   LoadedAsset a = store->ReadLooseAsset(*manifest.FindAsset(location));    // throws
#pragma once

#include <memory>
#include <string>

#include "engine/packages/PackageStore.h"

namespace engine::packages {

class SimulationStore : public PackageStore {
public:
    // Throws std::runtime_error when the simulated build's folder does not exist.
    static std::shared_ptr<SimulationStore> Open(const std::string& package,
                                                 const FileSystemParameters& parameters);

    Task<std::string> ReadFile(std::string fileName, double timeout, bool appendTimeTicks) override;
    std::string BundlePath(const ManifestBundle&) const override { return ""; }
    DownloadTarget Downloads() const override { return {}; }
    bool Holds(const ManifestBundle&) const override { return false; }
    void Open(PackageBundleSource& source, bool sync) override;
    LoadedAsset ReadLooseAsset(const ManifestAsset& asset) override;

private:
    explicit SimulationStore(std::string root) : root_(std::move(root)) {}
    std::string root_;
};

}  // namespace engine::packages
