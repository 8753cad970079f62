// The hot-code runtime: loads downloaded code images (native shared objects linked against
// liblauncher) from bytes, with no file written to disk.
//
//   auto status = engine::HotCode::LoadMetadataImage(aotBytes, engine::MetadataMode::SuperSet);
//   engine::HotCode::LoadCodeImage(codeBytes, "HotfixBaseCode.dll");   // throws HotCodeError
//   // the image's static initialisers have registered its component types by now
//
// Bytes go into an anonymous memory file (memfd_create) that the dynamic loader opens through
// /proc/self/fd. Supplementary (metadata) images are loaded first and globally so that code
// images resolve against them. Images stay loaded for the life of the process.
//
// Callers hand over only bytes of bundles that passed their verified manifest's checksums; the
// runtime itself cannot tell where bytes came from.
#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/tasks/Task.h"

namespace engine {

class HotCodeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// How a supplementary image is matched against the code compiled into the app. SuperSet
// accepts an image that holds more than the app does.
enum class MetadataMode { Consistent, SuperSet };

enum class LoadImageStatus { Ok, BadImage, NotSupported };

const char* LoadImageStatusName(LoadImageStatus s);

class HotCode {
public:
    // Never throws: the answer is a status the caller may ignore.
    static LoadImageStatus LoadMetadataImage(std::span<const uint8_t> bytes, MetadataMode mode,
                                             const std::string& name = "metadata");
    // Throws HotCodeError with the loader's reason when the image is refused.
    static void LoadCodeImage(std::span<const uint8_t> bytes, const std::string& name);
    // Gets checked `bytes` ready to be loaded under `name` while the frame loop runs: the web
    // build compiles a module asynchronously here (browsers compile large modules only so), and
    // the load of the same bytes then uses it. Natively there is nothing to do: the task is
    // complete at once. Never throws; a failure shows at the load.
    static Task<void> Prepare(std::span<const uint8_t> bytes, std::string name);
    // Names of the images loaded so far, in load order.
    static std::vector<std::string> LoadedImages();
};

}  // namespace engine
