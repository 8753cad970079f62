// The hot-code runtime of the web build: code images are WebAssembly side modules. Their bytes
// are written to the in-memory file system and opened with the dynamic loader, which compiles
// and links them against the main module and the images loaded before (globally).
#include <dlfcn.h>

#include <cstring>
#include <fstream>

#include "engine/hotcode/HotCode.h"

namespace engine {

namespace {
struct State {
    std::vector<std::string> names;
    std::vector<void*> handles;
};
State& S() {
    static State* s = new State();
    return *s;
}

constexpr uint8_t kWasmMagic[4] = {0x00, 'a', 's', 'm'};

bool IsModule(std::span<const uint8_t> bytes) {
    return bytes.size() >= 4 && std::memcmp(bytes.data(), kWasmMagic, 4) == 0;
}

// Opens `bytes` as a side module; returns the handle or null with `error` set.
void* OpenFromMemory(std::span<const uint8_t> bytes, const std::string& name, std::string& error) {
    // One file per image: the loader knows a module by its path.
    const std::string path = "/tmp/hotcode-" + std::to_string(S().names.size()) + ".so";
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
        if (!out) {
            error = "cannot write " + path + " to the in-memory file system";
            return nullptr;
        }
    }
    ::dlerror();
    void* h = ::dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL);
    if (!h) {
        const char* why = ::dlerror();
        error = why ? why : "the dynamic loader refused the image";
    }
    (void)name;
    return h;
}
}  // namespace

const char* LoadImageStatusName(LoadImageStatus s) {
    switch (s) {
        case LoadImageStatus::Ok:
            return "OK";
        case LoadImageStatus::BadImage:
            return "BadImage";
        case LoadImageStatus::NotSupported:
            return "NotSupported";
    }
    return "Unknown";
}

LoadImageStatus HotCode::LoadMetadataImage(std::span<const uint8_t> bytes, MetadataMode mode,
                                           const std::string& name) {
    (void)mode;  // side modules carry no separate metadata to match: every mode loads the image
    if (!IsModule(bytes)) return LoadImageStatus::BadImage;
    std::string error;
    void* h = OpenFromMemory(bytes, name, error);
    if (!h) return LoadImageStatus::BadImage;
    S().handles.push_back(h);
    S().names.push_back(name);
    return LoadImageStatus::Ok;
}

void HotCode::LoadCodeImage(std::span<const uint8_t> bytes, const std::string& name) {
    if (!IsModule(bytes))
        throw HotCodeError("HotCode::LoadCodeImage(): '" + name + "' is not a code image (" +
                           std::to_string(bytes.size()) + " bytes, no WebAssembly header)");
    std::string error;
    void* h = OpenFromMemory(bytes, name, error);
    if (!h) throw HotCodeError("HotCode::LoadCodeImage(): '" + name + "' was refused: " + error);
    S().handles.push_back(h);
    S().names.push_back(name);
}

std::vector<std::string> HotCode::LoadedImages() {
    return S().names;
}

}  // namespace engine
