#include "net/BaseNetTool.h"

#include <openssl/evp.h>

#include <cstring>
#include <ctime>
#include <limits>
#include <memory>
#include <stdexcept>

#include "engine/app/Application.h"
#include "engine/codec/Codec.h"

BaseNetTool::Setting<bool> BaseNetTool::useAes;
BaseNetTool::Setting<std::string> BaseNetTool::aesKey;
BaseNetTool::Setting<std::string> BaseNetTool::aesIV;
std::uint8_t BaseNetTool::placeHolder = 0;
std::uint8_t BaseNetTool::encodingTable[64] = {};
std::uint8_t BaseNetTool::decodingTable[128] = {};
std::chrono::sys_seconds BaseNetTool::t19700101{};

namespace {

// The own variant's alphabet and pad symbol, stored as five pieces read column by column.
constexpr const char* kPieces[5] = {"pKCRn2lAvWTVX", "k#i9Ng6ULa$7J", "c8YIo0h*FDs3z",
                                    "ejuSZfyM5HOwQ", "Ebdq4GP1xmBtr"};
constexpr std::uint8_t kPadSymbol = '*';

Bytes ToBytes(const std::string& s) {
    return Bytes(s.begin(), s.end());
}
std::string ToText(const Bytes& b) {
    return std::string(b.begin(), b.end());
}

const std::string& Require(const std::optional<std::string>& v, const char* op, const char* what) {
    if (!v) throw std::invalid_argument(std::string(op) + ": the " + what + " is none");
    return *v;
}

struct CipherKey {
    unsigned char key[16] = {};
    unsigned char iv[16] = {};
};

CipherKey MakeKey(const char* op, const std::optional<std::string>& key,
                  const std::optional<std::string>& iv) {
    const std::string& k = Require(key, op, "key");
    const std::string& v = Require(iv, op, "IV");
    if (v.size() != 16) {
        throw std::invalid_argument(std::string(op) + ": the IV must be exactly 16 bytes, got " +
                                    std::to_string(v.size()) +
                                    " (check \"aesIV\" in player.json of the app folder)");
    }
    CipherKey ck;
    std::memcpy(ck.key, k.data(), std::min<size_t>(16, k.size()));
    std::memcpy(ck.iv, v.data(), 16);
    return ck;
}

Bytes RunCipher(const char* op, bool encrypt, const Bytes& input, const CipherKey& ck) {
    if (input.empty()) return {};
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                        &EVP_CIPHER_CTX_free);
    if (!ctx ||
        EVP_CipherInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, ck.key, ck.iv, encrypt ? 1 : 0) !=
            1 ||
        EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1) {
        throw std::runtime_error(std::string(op) + ": the cipher could not be set up");
    }
    Bytes out(input.size() + 16);
    int len1 = 0, len2 = 0;
    if (EVP_CipherUpdate(ctx.get(), out.data(), &len1, input.data(),
                         static_cast<int>(input.size())) != 1 ||
        EVP_CipherFinal_ex(ctx.get(), out.data() + len1, &len2) != 1) {
        throw std::runtime_error(std::string(op) + ": the cipher failed");
    }
    out.resize(static_cast<size_t>(len1 + len2));
    return out;
}

}  // namespace

void BaseNetTool::SetUp() {
    static bool done = false;
    if (done) return;
    done = true;
    t19700101 = std::chrono::sys_seconds{};
    useAes.value_ = true;
    aesKey.value_ = engine::Application::Setting("aesKey").value_or("");
    aesIV.value_ = engine::Application::Setting("aesIV").value_or("");
    placeHolder = kPadSymbol;
    std::uint8_t seq[65];
    for (int i = 0; i < 65; ++i) seq[i] = static_cast<std::uint8_t>(kPieces[i % 5][i / 5]);
    int padAt = 64;
    for (int i = 0; i < 65; ++i) {
        if (seq[i] == placeHolder) padAt = i;
    }
    for (int i = 0, j = 0; i < 65; ++i) {
        if (i != padAt) encodingTable[j++] = seq[i];
    }
    std::memset(decodingTable, 0, sizeof decodingTable);
    for (int i = 0; i < 64; ++i) decodingTable[encodingTable[i]] = static_cast<std::uint8_t>(i);
}

void BaseNetTool::CheckSettings() {
    const std::string file = engine::Application::AppDir() + "/player.json";
    auto fail = [&](const char* key, const std::string& what) {
        throw std::invalid_argument(
            "BaseNetTool::CheckSettings(): \"" + std::string(key) + "\" in " + file + " " + what +
            "; set it to the request cipher's value shared with the central server");
    };
    for (const char* key : {"aesKey", "aesIV"}) {
        const std::optional<std::string> value = engine::Application::Setting(key);
        if (!value) fail(key, "is missing");
        if (!engine::Application::SettingIsText(key)) fail(key, "is not a text");
        if (value->empty()) fail(key, "is empty");
    }
    const size_t ivBytes = engine::Application::Setting("aesIV")->size();
    if (ivBytes != 16)
        fail("aesIV", "must be exactly 16 bytes long, not " + std::to_string(ivBytes));
}

// ---- cipher ----

Bytes BaseNetTool::EncodeAES(const Bytes& value, const std::optional<std::string>& key,
                             const std::optional<std::string>& iv) {
    SetUp();
    CipherKey ck = MakeKey("BaseNetTool::EncodeAES()", key, iv);
    Bytes padded = value;
    padded.resize((value.size() + 15) / 16 * 16, 0);
    return RunCipher("BaseNetTool::EncodeAES()", true, padded, ck);
}

Bytes BaseNetTool::DecodeAES(const Bytes& encryptedData, const std::optional<std::string>& key,
                             const std::optional<std::string>& iv) {
    SetUp();
    CipherKey ck = MakeKey("BaseNetTool::DecodeAES()", key, iv);
    if (encryptedData.size() % 16 != 0) {
        throw std::invalid_argument("BaseNetTool::DecodeAES(): the cipher text is " +
                                    std::to_string(encryptedData.size()) +
                                    " bytes, not a whole number of 16-byte blocks");
    }
    return RunCipher("BaseNetTool::DecodeAES()", false, encryptedData, ck);
}

std::string BaseNetTool::EncodeAES(const std::optional<std::string>& text,
                                   const std::optional<std::string>& key,
                                   const std::optional<std::string>& iv) {
    const std::string& t = Require(text, "BaseNetTool::EncodeAES()", "text");
    return ToBase64(EncodeAES(ToBytes(t), key, iv));
}

std::string BaseNetTool::DecodeAES(const std::optional<std::string>& text,
                                   const std::optional<std::string>& key,
                                   const std::optional<std::string>& iv) {
    const std::string& t = Require(text, "BaseNetTool::DecodeAES()", "text");
    MakeKey("BaseNetTool::DecodeAES()", key, iv);  // argument errors come before the Base64 check
    const Bytes plain = DecodeAES(FromBase64(t), key, iv);
    return engine::codec::Utf8Text(
        std::string_view(reinterpret_cast<const char*>(plain.data()), plain.size()));
}

std::string BaseNetTool::ToBase64(const Bytes& data) {
    return engine::codec::Base64Encode(data);
}

Bytes BaseNetTool::FromBase64(std::string_view text) {
    std::string symbols;
    symbols.reserve(text.size());
    for (char c : text) {
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
        symbols += c;
    }
    std::string why;
    std::optional<Bytes> bytes = engine::codec::Base64Decode(symbols, &why);
    if (!bytes)
        throw std::invalid_argument("BaseNetTool::DecodeAES(): the text is not Base64 (" + why +
                                    ")");
    return std::move(*bytes);
}

// ---- own Base64 variant ----

std::int32_t BaseNetTool::foo(std::int32_t x, std::int32_t y) {
    if (y <= 0) return x;
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(x) >> y);
}

Bytes BaseNetTool::encodebyte(const Bytes& data) {
    SetUp();
    const size_t n = data.size();
    Bytes out;
    out.reserve(n / 3 * 4 + 4);
    size_t i = 0;
    for (; i + 3 <= n; i += 3) {
        int a = data[i], b = data[i + 1], c = data[i + 2];
        out.push_back(encodingTable[a >> 2]);
        out.push_back(encodingTable[((a << 4) & 0x30) | (b >> 4)]);
        out.push_back(encodingTable[((b << 2) & 0x3C) | foo(c, 6)]);
        out.push_back(encodingTable[c & 0x3F]);
    }
    if (n - i == 1) {
        int d = data[i];
        out.push_back(encodingTable[d >> 2]);
        out.push_back(encodingTable[(d << 4) & 0x30]);
        out.push_back(placeHolder);
        out.push_back(placeHolder);
    } else if (n - i == 2) {
        int d = data[i], e = data[i + 1];
        out.push_back(encodingTable[d >> 2]);
        out.push_back(encodingTable[((d << 4) & 0x30) | (e >> 4)]);
        out.push_back(encodingTable[(e << 2) & 0x3C]);
        out.push_back(placeHolder);
    }
    return out;
}

bool BaseNetTool::isvalidbase64byte(std::uint8_t b) {
    return b == placeHolder || b < 128;
}

Bytes BaseNetTool::discardnonbase64bytes(const Bytes& data) {
    Bytes kept;
    kept.reserve(data.size());
    for (std::uint8_t b : data) {
        if (isvalidbase64byte(b)) kept.push_back(b);
    }
    return kept;
}

Bytes BaseNetTool::decodebyte(const Bytes& data) {
    SetUp();
    const Bytes s = discardnonbase64bytes(data);
    const size_t L = s.size();
    if (L < 4) {
        throw std::invalid_argument("BaseNetTool::decodebyte(): " + std::to_string(L) +
                                    " symbols after the filter, at least 4 are needed");
    }
    auto val = [&](size_t k) { return static_cast<int>(decodingTable[s[k] & 0x7F]); };
    const bool pad2 = s[L - 2] == placeHolder;
    const bool pad1 = !pad2 && s[L - 1] == placeHolder;
    if ((pad1 || pad2) && L % 4 != 0) {
        throw std::invalid_argument("BaseNetTool::decodebyte(): " + std::to_string(L) +
                                    " symbols with a pad symbol, not a multiple of 4");
    }
    const size_t outLen = 3 * (L / 4) - (pad2 ? 2 : pad1 ? 1 : 0);
    Bytes out(outLen);
    size_t o = 0;
    for (size_t j = 0; j + 4 < L; j += 4) {
        int u1 = val(j), u2 = val(j + 1), u3 = val(j + 2), u4 = val(j + 3);
        out[o++] = static_cast<std::uint8_t>((u1 << 2) | (u2 >> 4));
        out[o++] = static_cast<std::uint8_t>((u2 << 4) | (u3 >> 2));
        out[o++] = static_cast<std::uint8_t>((u3 << 6) | u4);
    }
    // The final group is the last four symbols and fills the end of the output.
    int u1 = val(L - 4), u2 = val(L - 3), u3 = val(L - 2), u4 = val(L - 1);
    if (pad2) {
        out[outLen - 1] = static_cast<std::uint8_t>((u1 << 2) | (u2 >> 4));
    } else if (pad1) {
        out[outLen - 2] = static_cast<std::uint8_t>((u1 << 2) | (u2 >> 4));
        out[outLen - 1] = static_cast<std::uint8_t>((u2 << 4) | (u3 >> 2));
    } else {
        out[outLen - 3] = static_cast<std::uint8_t>((u1 << 2) | (u2 >> 4));
        out[outLen - 2] = static_cast<std::uint8_t>((u2 << 4) | (u3 >> 2));
        out[outLen - 1] = static_cast<std::uint8_t>((u3 << 6) | u4);
    }
    return out;
}

std::optional<std::string> BaseNetTool::encodestring(const std::optional<std::string>& param) {
    std::string out =
        ToText(encodebyte(ToBytes(Require(param, "BaseNetTool::encodestring()", "text"))));
    for (char& c : out) {
        if (c == '#') c = '@';
    }
    return out;
}

std::optional<std::string> BaseNetTool::decodestring(const std::optional<std::string>& param) {
    return engine::codec::Utf8Text(
        ToText(decodebyte(ToBytes(Require(param, "BaseNetTool::decodestring()", "text")))));
}

// ---- URL escaping ----

std::optional<std::string> BaseNetTool::doescapeurl(const std::optional<std::string>& param) {
    SetUp();
    if (!param) return std::nullopt;
    std::string out;
    out.reserve(param->size() * 3);
    for (unsigned char c : *param) {
        if (c == ' ') {
            out += '+';
        } else if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                   c == '(' || c == ')' || c == '*' || c == '-' || c == '.' || c == '_' ||
                   c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            engine::codec::AppendHex(out, c);
        }
    }
    return out;
}

std::optional<std::string> BaseNetTool::unescapeurl(const std::optional<std::string>& param) {
    SetUp();
    if (!param) return std::nullopt;
    const std::string& s = *param;
    if (s.find_first_of("%+") == std::string::npos) return s;
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (c == '+') {
            out += ' ';
        } else if (c == '%' && i + 2 < s.size()) {
            const int hi = engine::codec::HexDigitValue(s[i + 1]);
            const int lo = engine::codec::HexDigitValue(s[i + 2]);
            out += (hi < 0 || lo < 0) ? '?' : static_cast<char>(hi * 16 + lo);
            i += 2;
        } else {
            out += c;
        }
    }
    return engine::codec::Utf8Text(out);  // escaped bytes need not form UTF-8
}

// ---- time ----

std::int64_t BaseNetTool::TicksToMilliseconds(std::int64_t ticks) {
    std::int64_t q = ticks / 10000, r = ticks % 10000;
    if (r < 0) {
        r += 10000;
        --q;
    }
    if (r > 5000 || (r == 5000 && (q & 1))) ++q;
    return q;
}

std::int64_t BaseNetTool::timestamp() {
    SetUp();
    auto since = std::chrono::system_clock::now() - t19700101;
    auto ticks =
        std::chrono::duration_cast<std::chrono::duration<std::int64_t, std::ratio<1, 10000000>>>(
            since);
    return TicksToMilliseconds(ticks.count());
}

std::chrono::local_time<std::chrono::milliseconds> BaseNetTool::convertdatetimetoint(
    std::int64_t time) {
    SetUp();
    std::time_t epoch = 0;
    std::tm local{};
    if (!localtime_r(&epoch, &local)) {
        throw std::runtime_error("BaseNetTool::convertdatetimetoint(): the local zone is unknown");
    }
    const std::int64_t offsetMs = static_cast<std::int64_t>(local.tm_gmtoff) * 1000;
    // The date range of the result: years 1 to 9999.
    constexpr std::int64_t kMinMs = -62135596800000LL;  // 0001-01-01 00:00:00
    constexpr std::int64_t kMaxMs = 253402300799999LL;  // 9999-12-31 23:59:59.999
    std::int64_t total;
    if (__builtin_add_overflow(offsetMs, time, &total) || total < kMinMs || total > kMaxMs) {
        throw std::out_of_range("BaseNetTool::convertdatetimetoint(): " + std::to_string(time) +
                                " ms from the epoch lies outside the years 1 to 9999");
    }
    return std::chrono::local_time<std::chrono::milliseconds>(std::chrono::milliseconds(total));
}

// ---- reachability ----

bool BaseNetTool::isconnect() {
    SetUp();
    return engine::Application::InternetReachability() != engine::NetworkReachability::NotReachable;
}
bool BaseNetTool::isdatanetwork() {
    SetUp();
    return engine::Application::InternetReachability() ==
           engine::NetworkReachability::ViaCarrierDataNetwork;
}
bool BaseNetTool::isareanetwork() {
    SetUp();
    return engine::Application::InternetReachability() ==
           engine::NetworkReachability::ViaLocalAreaNetwork;
}
