// The byte and text codecs of the system, each written once: UTF-8 reading, text in a named
// character set, hex digits, standard Base64 (OpenSSL) and SHA-256 (OpenSSL). The own Base64
// variant of the request protocol stays with BaseNetTool.
//
//   std::string text = engine::codec::Utf8Text(bytes);           // invalid sequences -> U+FFFD
//   std::string b64 = engine::codec::Base64Encode(bytes);        // RFC 4648, no line breaks
//   std::string hex = engine::codec::HexText(engine::codec::Sha256(bytes));
//
// Decoders report bad input as none (or `why`); a failing library call throws CodecError.
// Every function is thread-safe.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace engine::codec {

// A library call that failed (out of memory, a digest the library does not offer).
class CodecError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
    ~CodecError() override;
};

// ---- UTF-8 ----

// The character that starts at `at` of `s` (at < s.size()): when `valid`, its code point and
// its `length` in bytes; otherwise `length` covers the longest start of a valid sequence there
// (at least 1 byte). Overlong forms, surrogates and code points above U+10FFFF are invalid.
struct Utf8Char {
    bool valid = false;
    char32_t codePoint = 0;
    size_t length = 1;
};
Utf8Char DecodeUtf8At(std::string_view s, size_t at);

// `bytes` read as UTF-8 text: each invalid sequence (as DecodeUtf8At delimits it) becomes
// U+FFFD, as a text decoding does; valid UTF-8 comes back unchanged.
std::string Utf8Text(std::string_view bytes);

// `bytes` in the character set `charset` (an iconv name such as "ISO-8859-1" or "UTF-16"),
// as UTF-8 text; each byte sequence that is not valid in that set becomes U+FFFD. UTF-8 itself,
// an empty name and a name the C library does not know read the bytes as Utf8Text does.
std::string TextInCharset(std::string_view bytes, std::string_view charset);

// The "charset" parameter of a Content-Type value (quotes removed), or none.
std::optional<std::string> CharsetOf(std::string_view contentType);

// ---- hex ----

// The value of one hex digit (upper or lower case), or -1.
int HexDigitValue(char c);
// Appends the two lower-case hex digits of `byte`, the high one first.
void AppendHex(std::string& out, uint8_t byte);
// Lower-case hex digits of `bytes`.
std::string HexText(std::span<const uint8_t> bytes);
// The bytes that `hex` spells (an even number of digits, either case), or none.
std::optional<std::vector<uint8_t>> HexBytes(std::string_view hex);

// ---- standard Base64 (RFC 4648: "+" and "/", "=" padding, no line breaks) ----

std::string Base64Encode(std::span<const uint8_t> bytes);
// Decodes text that is exactly Base64 (no white space); none otherwise, with the reason in
// `why` ("length 5 is not a multiple of 4", "invalid character at position 3").
std::optional<std::vector<uint8_t>> Base64Decode(std::string_view text, std::string* why = nullptr);

// ---- SHA-256 ----

using Sha256Digest = std::array<uint8_t, 32>;

Sha256Digest Sha256(std::span<const uint8_t> bytes);

// SHA-256 over bytes that arrive in pieces.
class Sha256Stream {
public:
    Sha256Stream();
    ~Sha256Stream();
    Sha256Stream(const Sha256Stream&) = delete;
    Sha256Stream& operator=(const Sha256Stream&) = delete;

    void Update(const uint8_t* data, size_t size);
    // The digest of everything since the start or the last Finish; starts over.
    Sha256Digest Finish();

private:
    struct Context;
    std::unique_ptr<Context> context_;
};

}  // namespace engine::codec
