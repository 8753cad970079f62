/*
 * Loads a package's assets from the loose files of a simulated build, with no bundles behind them.
 * The static Open checks the root folder and throws if it is absent; ReadLooseAsset then reads a
 * file under that root, compares it with its manifest entry and turns the bytes into the object
 * that its kind calls for. Opening a bundle source here ends in failure.
 */
#include "engine/packages/SimulationStore.h"

#include <filesystem>
#include <stdexcept>

#include "engine/packages/PackageBundleSource.h"
#include "engine/scene/Template.h"

namespace fs = std::filesystem;

namespace engine::packages {

std::shared_ptr<SimulationStore> SimulationStore::Open(const std::string& package,
                                                       const FileSystemParameters& parameters) {
    const std::string& root = parameters.rootDirectory;
    std::error_code ec;
    // The error_code overload keeps is_directory from throwing, so a path that cannot be examined
    // ends in the message below, just like a missing one.
    if (root.empty() || !fs::is_directory(root, ec)) {
        throw std::runtime_error("the simulated build folder '" + root + "' of package " + package +
                                 " does not exist; build it with the pack tool's simulate command");
    }
    // The constructor is private and make_shared cannot reach it, hence the plain new.
    return std::shared_ptr<SimulationStore>(new SimulationStore(root));
}

Task<std::string> SimulationStore::ReadFile(std::string fileName, double, bool) {
    co_return ReadLocalFile(root_, fileName);
}

void SimulationStore::Open(PackageBundleSource& source, bool) {
    source.Fail("a simulated build has no bundles");
}

LoadedAsset SimulationStore::ReadLooseAsset(const ManifestAsset& a) {
    const std::string path = root_ + "/" + a.location;
    const std::string bytes = ReadLocalFile(root_, a.location);
    // A loose file is used only as the simulated build recorded it: code images included.
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    std::string differs;
    // Size goes first, so a cut-off file is reported with both numbers and is not hashed: 900
    // bytes against a recorded 1024 gives "size 900 instead of 1024".
    if (bytes.size() != a.size) {
        differs = "size " + std::to_string(bytes.size()) + " instead of " + std::to_string(a.size);
    } else if (HexText(Sha256Of({data, bytes.size()})) != a.sha256) {
        differs = "its SHA-256 differs";
    }
    if (!differs.empty()) {
        throw std::runtime_error(
            "the loose file " + path + " is not the one the simulated build recorded (" + differs +
            "); build the simulated package again with the pack tool's simulate command");
    }
    LoadedAsset out;
    out.location = a.location;
    out.kind = a.kind;
    switch (a.kind) {
        case AssetKind::Template:
            out.objectTemplate = Template::Parse(bytes, a.location);
            break;
        case AssetKind::Text:
            out.text = std::make_shared<const TextAsset>(
                a.location, std::vector<uint8_t>(data, data + bytes.size()));
            break;
        case AssetKind::Audio:
            out.audio = std::make_shared<const AudioClip>(
                AudioClip::FromWav(std::span<const uint8_t>(data, bytes.size()), a.location));
            break;
    }
    return out;
}

}  // namespace engine::packages
