// Reading UTF-8 one code point at a time, for code that must look at each character of a text
// that may hold invalid sequences (log escaping, terminal cells).
//
//   size_t i = 0;
//   while (i < text.size()) { auto cp = engine::DecodeUtf8(text, i); ... }
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "engine/codec/Codec.h"

namespace engine {

// One code point of `s` at `i` (advancing `i`); nullopt for an invalid sequence (one byte eaten).
// Overlong forms, surrogates and values above U+10FFFF are invalid.
inline std::optional<char32_t> DecodeUtf8(std::string_view s, size_t& i) {
    const codec::Utf8Char ch = codec::DecodeUtf8At(s, i);
    if (!ch.valid) {
        ++i;
        return std::nullopt;
    }
    i += ch.length;
    return ch.codePoint;
}

}  // namespace engine
