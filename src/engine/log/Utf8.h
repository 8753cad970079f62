// Reading UTF-8 one code point at a time, for code that must look at each character of a text
// that may hold invalid sequences (log escaping, terminal cells).
//
//   size_t i = 0;
//   while (i < text.size()) { auto cp = engine::DecodeUtf8(text, i); ... }
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace engine {

// One code point of `s` at `i` (advancing `i`); nullopt for an invalid sequence (one byte eaten).
// Overlong forms, surrogates and values above U+10FFFF are invalid.
inline std::optional<char32_t> DecodeUtf8(std::string_view s, size_t& i) {
    auto b = static_cast<unsigned char>(s[i]);
    int len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
    if (len == 0 || i + len > s.size()) {
        ++i;
        return std::nullopt;
    }
    char32_t cp = len == 1 ? b : b & (0x7F >> len);
    for (int k = 1; k < len; ++k) {
        auto c = static_cast<unsigned char>(s[i + k]);
        if ((c >> 6) != 0x2) {
            ++i;
            return std::nullopt;
        }
        cp = (cp << 6) | (c & 0x3F);
    }
    static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++i;
        return std::nullopt;
    }
    i += len;
    return cp;
}

}  // namespace engine
