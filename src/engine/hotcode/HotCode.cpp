#include "engine/hotcode/HotCode.h"

#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

namespace engine {

namespace {
struct State {
    std::mutex mutex;
    std::vector<std::string> names;
    std::vector<void*> handles;
};
State& S() {
    static State* s = new State();
    return *s;
}

constexpr uint8_t kElfMagic[4] = {0x7f, 'E', 'L', 'F'};

// Loads `bytes` through a memory file; returns the handle or null with `error` set.
void* OpenFromMemory(std::span<const uint8_t> bytes, const std::string& name, std::string& error) {
    int fd = static_cast<int>(::memfd_create(name.c_str(), MFD_CLOEXEC));
    if (fd < 0) {
        error = std::string("memfd_create failed: ") + std::strerror(errno);
        return nullptr;
    }
    size_t off = 0;
    while (off < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + off, bytes.size() - off);
        if (n < 0) {
            if (errno == EINTR) continue;
            error = std::string("writing the memory file failed: ") + std::strerror(errno);
            ::close(fd);
            return nullptr;
        }
        off += static_cast<size_t>(n);
    }
    std::string path = "/proc/self/fd/" + std::to_string(fd);
    ::dlerror();
    void* h = ::dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL);
    if (!h) {
        const char* why = ::dlerror();
        error = why ? why : "the dynamic loader refused the image";
    }
    // A loaded image keeps its memory file open: the loader knows it by the path, and a later
    // image opened under a reused descriptor number would be taken for this one.
    if (!h) ::close(fd);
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
    (void)mode;  // native images carry no separate metadata to match: every mode loads the image
    if (bytes.size() < 4 || std::memcmp(bytes.data(), kElfMagic, 4) != 0)
        return LoadImageStatus::BadImage;
    std::string error;
    void* h = OpenFromMemory(bytes, name, error);
    if (!h) return LoadImageStatus::BadImage;
    std::lock_guard lock(S().mutex);
    S().handles.push_back(h);
    S().names.push_back(name);
    return LoadImageStatus::Ok;
}

void HotCode::LoadCodeImage(std::span<const uint8_t> bytes, const std::string& name) {
    if (bytes.size() < 4 || std::memcmp(bytes.data(), kElfMagic, 4) != 0)
        throw HotCodeError("HotCode::LoadCodeImage(): '" + name + "' is not a code image (" +
                           std::to_string(bytes.size()) + " bytes, no ELF header)");
    // No lock while loading: the image's static initialisers may call back into the library.
    std::string error;
    void* h = OpenFromMemory(bytes, name, error);
    if (!h) throw HotCodeError("HotCode::LoadCodeImage(): '" + name + "' was refused: " + error);
    std::lock_guard lock(S().mutex);
    S().handles.push_back(h);
    S().names.push_back(name);
}

Task<void> HotCode::Prepare(std::span<const uint8_t>, std::string) {
    co_return;
}

std::vector<std::string> HotCode::LoadedImages() {
    std::lock_guard lock(S().mutex);
    return S().names;
}

}  // namespace engine
