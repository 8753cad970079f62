// Text and byte codecs shared by the launcher and the platform layer: UTF-8 text from bytes, text
// in a named character set.
//
//   std::string text = engine::codec::Utf8Text(bytes);           // invalid sequences -> U+FFFD
//   std::string body = engine::codec::TextInCharset(raw, "ISO-8859-1");
//   auto charset = engine::codec::CharsetOf("text/plain; charset=UTF-16");  // "UTF-16"
//
// Every function is pure and thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace engine::codec {

// `bytes` read as UTF-8 text: each invalid sequence (the longest start of a valid sequence, or
// one byte) becomes U+FFFD, as a text decoding does; valid UTF-8 comes back unchanged.
std::string Utf8Text(std::string_view bytes);

// `bytes` in the character set `charset` (an iconv name such as "ISO-8859-1" or "UTF-16"),
// as UTF-8 text; each byte sequence that is not valid in that set becomes U+FFFD. UTF-8 itself,
// an empty name and a name the C library does not know read the bytes as Utf8Text does.
std::string TextInCharset(std::string_view bytes, std::string_view charset);

// The "charset" parameter of a Content-Type value (quotes removed), or none.
std::optional<std::string> CharsetOf(std::string_view contentType);

}  // namespace engine::codec
