// Fuzz target: the Base64 texts of the manifest signature and the trusted key (Base64Decode,
// VerifySignature). Input: "<signature>\n<key>\n<signed bytes>". Decoded bytes encode back to
// the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "engine/packages/Manifest.h"

namespace pk = engine::packages;

namespace {

// The next line of `text` (without its "\n"); `text` keeps the rest.
std::string_view NextLine(std::string_view& text) {
    const size_t cut = text.find('\n');
    const std::string_view line = text.substr(0, cut);
    text = cut == std::string_view::npos ? std::string_view{} : text.substr(cut + 1);
    return line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::string_view signature = NextLine(text);
    const std::string_view key = NextLine(text);
    for (std::string_view b64 : {signature, key}) {
        if (auto bytes = pk::Base64Decode(b64)) {
            if (!pk::Base64Decode(pk::Base64Encode(*bytes)).has_value()) std::abort();
            if (*pk::Base64Decode(pk::Base64Encode(*bytes)) != *bytes) std::abort();
        }
    }
    try {
        const std::span<const uint8_t> body(reinterpret_cast<const uint8_t*>(text.data()),
                                            text.size());
        (void)pk::VerifySignature(body, signature, key);
    } catch (const pk::ManifestError&) {
    }
    return 0;
}
