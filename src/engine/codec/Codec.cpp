#include "engine/codec/Codec.h"

#include <iconv.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <memory>

namespace engine::codec {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

std::string Lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

bool IsUtf8Name(std::string_view charset) {
    std::string name;
    for (char c : charset)
        if (c != '-' && c != '_') name += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return name.empty() || name == "utf8";
}

struct IconvClose {
    void operator()(void* cd) const { iconv_close(static_cast<iconv_t>(cd)); }
};

}  // namespace

std::string Utf8Text(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
    const size_t n = bytes.size();
    for (size_t i = 0; i < n;) {
        const unsigned char c = b[i];
        if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        // Length and the allowed range of the second byte (no overlongs, surrogates or > U+10FFFF).
        size_t len = 0;
        unsigned char lo = 0x80, hi = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) len = 2;
        else if (c == 0xE0) len = 3, lo = 0xA0;
        else if (c == 0xED) len = 3, hi = 0x9F;
        else if (c >= 0xE1 && c <= 0xEF) len = 3;
        else if (c == 0xF0) len = 4, lo = 0x90;
        else if (c == 0xF4) len = 4, hi = 0x8F;
        else if (c >= 0xF1 && c <= 0xF3) len = 4;
        size_t j = i + 1;
        bool ok = len != 0;
        for (size_t k = 1; ok && k < len; ++k, ++j) {
            const unsigned char min = k == 1 ? lo : 0x80, max = k == 1 ? hi : 0xBF;
            ok = j < n && b[j] >= min && b[j] <= max;
            if (!ok) break;
        }
        if (ok) {
            out.append(bytes.substr(i, len));
            i += len;
        } else {
            out += kReplacement;  // one replacement for the longest valid beginning
            i = j;
        }
    }
    return out;
}

std::string TextInCharset(std::string_view bytes, std::string_view charset) {
    if (IsUtf8Name(charset)) return Utf8Text(bytes);
    const std::string from(charset);
    iconv_t opened = iconv_open("UTF-8", from.c_str());
    if (opened == reinterpret_cast<iconv_t>(-1)) return Utf8Text(bytes);  // unknown set
    std::unique_ptr<void, IconvClose> cd(opened);

    std::string out;
    out.reserve(bytes.size());
    std::array<char, 4096> buffer;
    char* in = const_cast<char*>(bytes.data());  // iconv does not write to its input
    size_t inLeft = bytes.size();
    // The last round (in == nullptr) writes what a stateful set still holds.
    for (bool flushed = false; !flushed;) {
        char* o = buffer.data();
        size_t oLeft = buffer.size();
        const bool flushing = inLeft == 0;
        const size_t rc = flushing ? iconv(cd.get(), nullptr, nullptr, &o, &oLeft)
                                   : iconv(cd.get(), &in, &inLeft, &o, &oLeft);
        out.append(buffer.data(), buffer.size() - oLeft);
        if (rc != static_cast<size_t>(-1)) {
            flushed = flushing;
            continue;
        }
        if (errno == E2BIG) continue;
        // EILSEQ (a byte that is not valid here) or EINVAL (a sequence cut off at the end).
        out += kReplacement;
        if (errno == EINVAL) {
            inLeft = 0;
        } else {
            ++in;
            --inLeft;
        }
        iconv(cd.get(), nullptr, nullptr, nullptr, nullptr);  // back to the initial state
    }
    return out;
}

std::optional<std::string> CharsetOf(std::string_view contentType) {
    for (size_t at = contentType.find(';'); at != std::string_view::npos;) {
        const size_t next = contentType.find(';', at + 1);
        std::string_view param = Trim(contentType.substr(at + 1, next - at - 1));
        at = next;
        const size_t eq = param.find('=');
        if (eq == std::string_view::npos || Lower(Trim(param.substr(0, eq))) != "charset") continue;
        std::string_view value = Trim(param.substr(eq + 1));
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        return std::string(value);
    }
    return std::nullopt;
}

}  // namespace engine::codec
