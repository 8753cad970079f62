// Fuzz target: the version file. An accepted version is a plain name and reads back unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "engine/packages/Manifest.h"

namespace pk = engine::packages;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        const std::string version = pk::ParseVersionFile(text);
        if (!pk::IsPlainName(version, pk::kMaxVersionLength)) std::abort();
        if (pk::ParseVersionFile(version + "\n") != version) std::abort();
    } catch (const pk::ManifestError&) {
    }
    return 0;
}
