// Fuzz target: URL form unescaping (unescapeurl) and its round trip with doescapeurl.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "engine/codec/Codec.h"
#include "engine/log/Log.h"
#include "net/BaseNetTool.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool init = [] {
        engine::Log::SetEnabled(false);
        return true;
    }();
    (void)init;
    // Texts in this system are UTF-8; unescaped bytes that form none become U+FFFD.
    const std::string text =
        engine::codec::Utf8Text(std::string_view(reinterpret_cast<const char*>(data), size));
    const auto plain = BaseNetTool::unescapeurl(text);
    if (!plain) std::abort();
    // The result is UTF-8 text; an escape can cut a character in two, and each byte left of it
    // becomes one U+FFFD (3 bytes), so it is at most three times as long.
    if (engine::codec::Utf8Text(*plain) != *plain || plain->size() > 3 * text.size()) std::abort();
    // Whatever is escaped unescapes to the same text.
    if (BaseNetTool::unescapeurl(BaseNetTool::doescapeurl(text)) != text) std::abort();
    return 0;
}
