// The hot-code runtime of the web build: code images are WebAssembly side modules. Prepare
// hands the checked bytes to the page's file system as a preloaded file, which compiles and
// instantiates the module asynchronously; the load of the same bytes then opens it with the
// dynamic loader, which links it against the main module and the images loaded before
// (globally). Bytes that were not prepared are written and compiled at the load, synchronously
// (browsers allow that up to 8 MB a module).
#include <dlfcn.h>
#include <emscripten.h>

#include <map>

#include <cstring>
#include <fstream>

#include "engine/hotcode/HotCode.h"
#include "engine/loop/FrameLoop.h"

namespace engine {

namespace {
struct Prepared {
    std::string path;
    std::vector<uint8_t> bytes;
};

struct State {
    std::vector<std::string> names;
    std::vector<void*> handles;
    std::map<std::string, Prepared> prepared;  // by image name
    int files = 0;
};
State& S() {
    static State* s = new State();
    return *s;
}

constexpr uint8_t kWasmMagic[4] = {0x00, 'a', 's', 'm'};

bool IsModule(std::span<const uint8_t> bytes) {
    return bytes.size() >= 4 && std::memcmp(bytes.data(), kWasmMagic, 4) == 0;
}

// One file per image: the loader knows a module by its path.
std::string NextPath() {
    return "/tmp/hotcode-" + std::to_string(S().files++) + ".so";
}

// clang-format off
EM_JS(int, JsPreload, (const char* path, const uint8_t* bytes, int length), {
    Module.launcherPreloads = Module.launcherPreloads || [];
    Module.launcherPreloads.push(0);
    const id = Module.launcherPreloads.length;
    const full = UTF8ToString(path), slash = full.lastIndexOf("/");
    FS.createPreloadedFile(full.slice(0, slash), full.slice(slash + 1), HEAPU8.slice(bytes, bytes + length), true, false,
        function() { Module.launcherPreloads[id - 1] = 1; }, function() { Module.launcherPreloads[id - 1] = -1; });
    return id;
});

EM_JS(int, JsPreloadState, (int id), { return Module.launcherPreloads[id - 1]; });
// clang-format on

// Opens `bytes` as a side module; returns the handle or null with `error` set.
void* OpenFromMemory(std::span<const uint8_t> bytes, const std::string& name, std::string& error) {
    auto ready = S().prepared.find(name);
    if (ready != S().prepared.end()) {
        Prepared p = std::move(ready->second);
        S().prepared.erase(ready);
        if (p.bytes.size() == bytes.size() &&
            std::equal(p.bytes.begin(), p.bytes.end(), bytes.begin())) {
            ::dlerror();
            void* h = ::dlopen(p.path.c_str(), RTLD_NOW | RTLD_GLOBAL);
            if (!h) {
                const char* why = ::dlerror();
                error = why ? why : "the dynamic loader refused the image";
            }
            return h;
        }
    }
    const std::string path = NextPath();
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
    return h;
}
}  // namespace

Task<void> HotCode::Prepare(std::span<const uint8_t> bytes, std::string name) {
    if (!IsModule(bytes)) co_return;  // the load says why
    Prepared p{NextPath(), std::vector<uint8_t>(bytes.begin(), bytes.end())};
    const int id = JsPreload(p.path.c_str(), p.bytes.data(), static_cast<int>(p.bytes.size()));
    auto compiled = WaitUntil([id] { return JsPreloadState(id) != 0; });
    co_await compiled;
    if (JsPreloadState(id) < 0) co_return;  // the load compiles it again and reports the reason
    S().prepared[name] = std::move(p);
}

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
