// BaseNetTool: the encodings of the central-server protocol. AES-128-CBC with zero padding in
// standard Base64, the own Base64 variant, URL form escaping, time stamps and reachability.
//
//   std::string cipher = BaseNetTool::EncodeAES(json, BaseNetTool::aesKey, BaseNetTool::aesIV);
//   std::string plain = BaseNetTool::unescapeurl(BaseNetTool::DecodeAES(cipher, key, iv));
//
// The cipher settings `useAes`, `aesKey` and `aesIV` are process-wide and writable. The static
// set-up fills them from the app folder's settings (player.json keys "aesKey" and "aesIV") on
// the first use of any member; their values are never logged. Every failure is an exception
// (std::invalid_argument or std::out_of_range) whose message names the operation. Texts made
// from decoded bytes (DecodeAES, decodestring, unescapeurl) are UTF-8: each invalid sequence
// becomes U+FFFD.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

using Bytes = std::vector<std::uint8_t>;

class BaseNetTool {
public:
    // A static setting that runs the static set-up before its first read or write.
    template <class T>
    class Setting {
    public:
        const T& Get() const {
            BaseNetTool::SetUp();
            return value_;
        }
        operator const T&() const { return Get(); }
        Setting& operator=(T value) {
            BaseNetTool::SetUp();
            value_ = std::move(value);
            return *this;
        }

    private:
        friend class BaseNetTool;
        T value_{};
    };

    static Setting<bool> useAes;
    static Setting<std::string> aesKey;
    static Setting<std::string> aesIV;

    // Checks the app folder's cipher settings, once at start-up: "aesKey" must be a text that is
    // not empty (a key shorter than 16 bytes is filled up with zero bytes), "aesIV" a text of
    // exactly 16 bytes. Without them every request would fail at the server, so a missing or
    // malformed one throws std::invalid_argument naming player.json and the key.
    static void CheckSettings();

    // Cipher. The key is cut or zero-filled to 16 bytes; the IV must be exactly 16 bytes.
    static std::string EncodeAES(const std::optional<std::string>& text,
                                 const std::optional<std::string>& key,
                                 const std::optional<std::string>& iv);
    static Bytes EncodeAES(const Bytes& value, const std::optional<std::string>& key,
                           const std::optional<std::string>& iv);
    static std::string DecodeAES(const std::optional<std::string>& text,
                                 const std::optional<std::string>& key,
                                 const std::optional<std::string>& iv);
    static Bytes DecodeAES(const Bytes& encryptedData, const std::optional<std::string>& key,
                           const std::optional<std::string>& iv);

    // The own Base64 variant.
    static Bytes encodebyte(const Bytes& data);
    static Bytes decodebyte(const Bytes& data);
    static std::optional<std::string> encodestring(const std::optional<std::string>& param);
    static std::optional<std::string> decodestring(const std::optional<std::string>& param);

    // URL form escaping; none gives none.
    static std::optional<std::string> doescapeurl(const std::optional<std::string>& param);
    static std::optional<std::string> unescapeurl(const std::optional<std::string>& param);

    // Milliseconds since the Unix epoch, rounded half to even.
    static std::int64_t timestamp();
    // The epoch in the local zone (offset in force at the epoch) plus `time` milliseconds.
    static std::chrono::local_time<std::chrono::milliseconds> convertdatetimetoint(
        std::int64_t time);

    static bool isconnect();
    static bool isdatanetwork();
    static bool isareanetwork();

    // Standard Base64 (RFC 4648); the decoder skips ASCII white space and rejects the rest.
    static std::string ToBase64(const Bytes& data);
    static Bytes FromBase64(std::string_view text);

    // 100-nanosecond ticks to whole milliseconds, an exact half to the even neighbour.
    static std::int64_t TicksToMilliseconds(std::int64_t ticks);

private:
    static void SetUp();
    static Bytes discardnonbase64bytes(const Bytes& data);
    static bool isvalidbase64byte(std::uint8_t b);
    static std::int32_t foo(std::int32_t x, std::int32_t y);

    static std::uint8_t placeHolder;
    static std::uint8_t encodingTable[64];
    static std::uint8_t decodingTable[128];
    static std::chrono::sys_seconds t19700101;
};
