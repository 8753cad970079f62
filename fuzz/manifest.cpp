// Fuzz target: the manifest. The first byte picks the path: the JSON reading of an already
// trusted manifest (FromJson, whose result writes out and reads back unchanged), the signed read
// with a signature taken from the input (refused before parsing unless it verifies), or the
// signed read of the input signed with the trusted key (the parse after verification).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

#include "engine/packages/Manifest.h"

namespace pk = engine::packages;

namespace {

void CheckRoundTrip(const pk::Manifest& m) {
    const std::string once = m.ToJson();
    if (pk::Manifest::FromJson(once).ToJson() != once) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const pk::SigningKeyPair key = pk::GenerateSigningKeyPair();
    if (size == 0) return 0;
    const uint8_t mode = data[0] % 3;
    std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    try {
        if (mode == 0) {
            CheckRoundTrip(pk::Manifest::FromJson(text));
        } else if (mode == 1) {
            // "<signature>\n<manifest>"
            const size_t cut = text.find('\n');
            const std::string_view signature = text.substr(0, cut);
            const std::string_view body =
                cut == std::string_view::npos ? std::string_view{} : text.substr(cut + 1);
            CheckRoundTrip(pk::Manifest::ReadSigned(body, signature, key.publicKeyBase64,
                                                    "DefaultPackage", "1.0.0"));
        } else {
            const std::string signature =
                pk::SignBytes(std::span<const uint8_t>(data + 1, size - 1), key.privateKeyPem);
            CheckRoundTrip(pk::Manifest::ReadSigned(text, signature, key.publicKeyBase64,
                                                    "DefaultPackage", "1.0.0"));
        }
    } catch (const pk::ManifestError&) {
    }
    return 0;
}
