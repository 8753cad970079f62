/*
 * Converts between raw bytes and text, and hashes bytes. DecodeUtf8At() decides what counts as
 * valid UTF-8 for Utf8Text(), which steps through its input by the lengths returned;
 * TextInCharset() uses iconv for other sets and falls back to Utf8Text(). Malformed hex or Base64
 * comes back as none, while CodecError reports a failed OpenSSL call or input too large to encode.
 * The free functions keep no state between calls; a Sha256Stream carries its own hashing context.
 */
#include "engine/codec/Codec.h"

#include <iconv.h>
#include <openssl/evp.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <climits>
#include <memory>

namespace engine::codec {

CodecError::~CodecError() = default;

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

std::string Lower(std::string_view s) {
    std::string out(s);
    // The cast to unsigned char is required: std::tolower() is undefined for the negative values
    // that a plain char can hold.
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// Dashes, underscores and case are ignored, so "UTF-8", "utf_8" and "utf8" all match, and an empty
// name counts as UTF-8 too.
bool IsUtf8Name(std::string_view charset) {
    std::string name;
    for (char c : charset)
        if (c != '-' && c != '_')
            name += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return name.empty() || name == "utf8";
}

// Lets a unique_ptr own the descriptor, so it is closed even when appending to the output throws.
struct IconvClose {
    void operator()(void* cd) const { iconv_close(static_cast<iconv_t>(cd)); }
};

}  // namespace

Utf8Char DecodeUtf8At(std::string_view s, size_t at) {
    const auto* b = reinterpret_cast<const unsigned char*>(s.data());
    const size_t n = s.size();
    const unsigned char c = b[at];
    if (c < 0x80) return {true, c, 1};
    // Length, the bits of the lead byte and the allowed range of the second byte (no overlongs,
    // surrogates or code points above U+10FFFF).
    size_t len = 0;
    // These bounds apply to the second byte only. E0 80 would begin an overlong form of a value
    // below U+0800, so lo rises to A0; ED A0 would begin the surrogate U+D800, so hi drops to 9F.
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF)
        len = 2;
    else if (c == 0xE0)
        len = 3, lo = 0xA0;
    else if (c == 0xED)
        len = 3, hi = 0x9F;
    else if (c >= 0xE1 && c <= 0xEF)
        len = 3;
    else if (c == 0xF0)
        len = 4, lo = 0x90;
    else if (c == 0xF4)
        len = 4, hi = 0x8F;
    else if (c >= 0xF1 && c <= 0xF3)
        len = 4;
    // Reached by stray continuation bytes (80 to BF) and by C0, C1 and F5 to FF, which start no
    // valid sequence. The default result is invalid with length 1, so a caller still moves on.
    if (len == 0) return {};
    // The shift leaves just the payload bits of the lead byte: 1F, 0F or 07 for lengths 2, 3 and
    // 4. For E2 82 AC the value goes 0x2, 0x82, 0x20AC.
    char32_t cp = c & (0x7F >> len);
    for (size_t k = 1; k < len; ++k) {
        const size_t j = at + k;
        const unsigned char min = k == 1 ? lo : 0x80, max = k == 1 ? hi : 0xBF;
        // k counts the bytes accepted so far and leaves out the offending one, which is then
        // examined as a new start. E2 82 41 reports length 2, and the 41 is read next as "A".
        if (j >= n || b[j] < min || b[j] > max) return {false, 0, k};
        cp = (cp << 6) | (b[j] & 0x3F);
    }
    return {true, cp, len};
}

std::string Utf8Text(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (size_t i = 0; i < bytes.size();) {
        const Utf8Char ch = DecodeUtf8At(bytes, i);
        if (ch.valid)
            out.append(bytes.substr(i, ch.length));
        else
            out += kReplacement;  // one replacement for the longest valid beginning
        // The length is at least 1 even for invalid input, so the loop always ends.
        i += ch.length;
    }
    return out;
}

std::string TextInCharset(std::string_view bytes, std::string_view charset) {
    if (IsUtf8Name(charset)) return Utf8Text(bytes);
    // iconv_open() needs a terminated string, which a string_view does not promise.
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
        // Collected before the result is examined, because iconv may have converted characters
        // before it stopped with an error.
        out.append(buffer.data(), buffer.size() - oLeft);
        if (rc != static_cast<size_t>(-1)) {
            flushed = flushing;
            continue;
        }
        // The buffer was full. iconv has already advanced in and inLeft, so the next round goes on
        // from there with an empty buffer.
        if (errno == E2BIG) continue;
        // EILSEQ (a byte that is not valid here) or EINVAL (a sequence cut off at the end).
        out += kReplacement;
        if (errno == EINVAL) {
            // The cut-off rest gets one replacement as a whole; zero sends the next round to
            // flushing.
            inLeft = 0;
        } else {
            // iconv stops with in at the start of the invalid sequence, so without this step the
            // same byte would fail forever.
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
        // When no further semicolon exists, next is npos and the count is far larger than the
        // rest; substr() clamps it to the end of the string.
        std::string_view param = Trim(contentType.substr(at + 1, next - at - 1));
        // Advanced before the checks below, so that their continue moves on to the next parameter
        // or, at npos, ends the loop.
        at = next;
        const size_t eq = param.find('=');
        if (eq == std::string_view::npos || Lower(Trim(param.substr(0, eq))) != "charset") continue;
        std::string_view value = Trim(param.substr(eq + 1));
        // The size test keeps a lone quote from serving as both the opening and the closing one.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        return std::string(value);
    }
    return std::nullopt;
}

// ---- hex ----

int HexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

void AppendHex(std::string& out, uint8_t byte) {
    static constexpr char kDigits[] = "0123456789abcdef";
    out += kDigits[byte >> 4];
    out += kDigits[byte & 15];
}

std::string HexText(std::span<const uint8_t> bytes) {
    std::string out;
    out.reserve(bytes.size() * 2);
    for (uint8_t b : bytes) AppendHex(out, b);
    return out;
}

// Both digits of a pair must be valid, or the whole input is refused. "7F" gives 7 << 4 | 15 =
// 127, and empty text gives an empty vector, not none.
std::optional<std::vector<uint8_t>> HexBytes(std::string_view hex) {
    if (hex.size() % 2 != 0) return std::nullopt;
    std::vector<uint8_t> out(hex.size() / 2);
    for (size_t i = 0; i < out.size(); ++i) {
        const int hi = HexDigitValue(hex[2 * i]), lo = HexDigitValue(hex[2 * i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out[i] = static_cast<uint8_t>(hi << 4 | lo);
    }
    return out;
}

// ---- standard Base64 ----

namespace {
// The OpenSSL block calls take int lengths.
constexpr size_t kMaxBase64Bytes = size_t{1} << 30;

bool IsBase64Symbol(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '/';
}
}  // namespace

std::string Base64Encode(std::span<const uint8_t> bytes) {
    if (bytes.size() > kMaxBase64Bytes)
        throw CodecError("Base64Encode(): " + std::to_string(bytes.size()) +
                         " bytes are more than the 1 GiB one call can encode; encode it in parts");
    // Rounds up to whole groups of 3 bytes, 4 symbols each: 4 bytes make 2 groups and 8 symbols.
    // EVP_EncodeBlock() also writes a closing NUL, which lands on the string's own terminator.
    std::string out(4 * ((bytes.size() + 2) / 3), '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(),
                                  static_cast<int>(bytes.size()));
    if (n < 0 || static_cast<size_t>(n) != out.size())
        throw CodecError("Base64Encode(): the library wrote " + std::to_string(n) +
                         " symbols instead of " + std::to_string(out.size()));
    return out;
}

std::optional<std::vector<uint8_t>> Base64Decode(std::string_view text, std::string* why) {
    auto fail = [why](std::string reason) -> std::optional<std::vector<uint8_t>> {
        if (why) *why = std::move(reason);
        return std::nullopt;
    };
    if (text.size() > kMaxBase64Bytes) return fail("longer than 1 GiB");
    if (text.size() % 4 != 0)
        return fail("length " + std::to_string(text.size()) + " is not a multiple of 4");
    // Counts at most two closing "=" signs. A third one falls to the symbol check below and is
    // refused, as in "A===" at position 1.
    size_t pads = 0;
    while (pads < 2 && pads < text.size() && text[text.size() - 1 - pads] == '=') ++pads;
    // Checked here because EVP_DecodeBlock() tolerates white space around the text, which this
    // function must refuse.
    for (size_t i = 0; i + pads < text.size(); ++i)
        if (!IsBase64Symbol(text[i]))
            return fail("invalid character at position " + std::to_string(i));
    std::vector<uint8_t> out(text.size() / 4 * 3);
    const int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                  static_cast<int>(text.size()));
    // Each 4 symbols count as 3 bytes, padding included: "TQ==" yields 3 here and is then cut to
    // the single byte "M".
    if (n < 0 || static_cast<size_t>(n) != out.size()) return fail("the library refused it");
    out.resize(out.size() - pads);  // the block call counts the padding as bytes
    return out;
}

// ---- SHA-256 ----

Sha256Digest Sha256(std::span<const uint8_t> bytes) {
    Sha256Digest digest{};
    unsigned int len = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &len, EVP_sha256(), nullptr) != 1 ||
        len != digest.size())
        throw CodecError("Sha256(): the library could not hash the bytes");
    return digest;
}

struct Sha256Stream::Context {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx{EVP_MD_CTX_new(), &EVP_MD_CTX_free};
    // Serves both the constructor and Finish(). The null test covers a failed EVP_MD_CTX_new(),
    // which reports no error by itself.
    void Start() {
        if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1)
            throw CodecError("Sha256Stream::Sha256Stream(): the library offers no SHA-256");
    }
};

Sha256Stream::Sha256Stream() : context_(std::make_unique<Context>()) {
    context_->Start();
}
// Defined here, where Context is complete, because the unique_ptr cannot delete an incomplete
// type.
Sha256Stream::~Sha256Stream() = default;

void Sha256Stream::Update(const uint8_t* data, size_t size) {
    if (EVP_DigestUpdate(context_->ctx.get(), data, size) != 1)
        throw CodecError("Sha256Stream::Update(): the library could not hash the bytes");
}

Sha256Digest Sha256Stream::Finish() {
    Sha256Digest digest{};
    unsigned int len = 0;
    if (EVP_DigestFinal_ex(context_->ctx.get(), digest.data(), &len) != 1 || len != digest.size())
        throw CodecError("Sha256Stream::Finish(): the library could not finish the digest");
    // A finalised context takes no more data until it is initialised again. After Update("a") and
    // Finish(), an Update("b") and Finish() give the digest of "b" alone. If the restart throws,
    // the digest just computed is lost.
    context_->Start();
    return digest;
}

}  // namespace engine::codec
