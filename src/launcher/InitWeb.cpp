// Init: the web page bridge. The web start step at the end of the boot object's start,
// ReceiveJsInfo and ResetScreen (called by name from the hosting page), DoPublish and RegexUrl.
#include "launcher/Init.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <fmt/format.h>
#include <pcre2.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "core/BaseInfo.h"
#include "core/DebugHelper.h"
#include "core/MsgManager.h"
#include "core/SdkCallbackMsg.h"
#include "engine/app/Preferences.h"
#include "engine/codec/Codec.h"
#include "engine/log/Log.h"
#include "engine/scene/SceneObject.h"
#include "engine/screen/Screen.h"
#include "net/JsonRead.h"
#include "screen/MAdapCamera.h"
#include "screen/MAdapTool.h"

namespace {

using Json = nlohmann::ordered_json;

// The page's text as one JSON object, keys in the page's order. Refuses a text that is not
// JSON, any other kind of value, and nesting deeper than the reader's limit.
Json ParsePageObject(const char* operation, const std::string& text) {
    Json value;
    try {
        value = jsonread::ParseText(text, operation);
    } catch (const std::exception& e) {
        throw std::invalid_argument(
            fmt::format("{}: the page's text is not JSON ({}); the page must send one JSON object",
                        operation, e.what()));
    }
    if (!value.is_object())
        throw std::invalid_argument(fmt::format(
            "{}: the page's text is {}, not a JSON object", operation,
            value.is_null() ? std::string("null") : std::string("a JSON ") + value.type_name()));
    return value;
}

// `key` of `o` as text: a string gives its text, null the empty text, a number or flag its JSON
// form; an object or array is an error naming the key.
std::string TextOf(const Json& o, const char* key, const char* operation) {
    const Json& v = o.at(key);
    if (v.is_null()) return {};
    std::string text;
    try {
        jsonread::Reader<std::string>::Read(v, text);
    } catch (const std::runtime_error& e) {
        throw std::invalid_argument(
            fmt::format("{}: \"{}\" must be a text: {}", operation, key, e.what()));
    }
    return text;
}

// `key` of `o` as a 32-bit whole number (an integer, a number without fraction, or a decimal text).
int WholeNumberOf(const Json& o, const char* key, const char* operation) {
    auto it = o.find(key);
    if (it == o.end())
        throw std::invalid_argument(
            fmt::format("{}: the page's object has no \"{}\"", operation, key));
    int value = 0;
    try {
        jsonread::Reader<int>::Read(*it, value);
    } catch (const std::runtime_error& e) {
        throw std::invalid_argument(
            fmt::format("{}: \"{}\" must be a whole number: {}", operation, key, e.what()));
    }
    return value;
}

// ---- the URL query ----

// The byte of an escape "%XX" at `at` of `s`, or -1 when none stands there.
int EscapeAt(std::string_view s, size_t at) {
    if (at + 2 >= s.size() || s[at] != '%') return -1;
    const int hi = engine::codec::HexDigitValue(s[at + 1]),
              lo = engine::codec::HexDigitValue(s[at + 2]);
    return hi < 0 || lo < 0 ? -1 : hi * 16 + lo;
}

// Decodes `s` as a URI data string: every run of escapes that spells one whole, valid UTF-8
// character becomes that character; "+" stays "+"; a "%" without two hex digits, and an escape
// whose byte does not belong to a valid UTF-8 character ("%FF", a lone "%C3", the overlong
// "%C0%AF", the surrogate "%ED%A0%80"), stays as written. Characters that are not escaped pass
// unchanged. Valid UTF-8 in gives valid UTF-8 out, so the values can go into JSON.
std::string UnescapeDataString(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        const int lead = EscapeAt(s, i);
        if (lead < 0) {
            out += s[i++];
            continue;
        }
        // The escaped bytes from here on, as many as one character can take.
        std::string bytes(1, static_cast<char>(lead));
        for (int b; bytes.size() < 4 && (b = EscapeAt(s, i + 3 * bytes.size())) >= 0;)
            bytes += static_cast<char>(b);
        const engine::codec::Utf8Char ch = engine::codec::DecodeUtf8At(bytes, 0);
        if (ch.valid) {
            out.append(bytes, 0, ch.length);
            i += 3 * ch.length;
        } else {
            out.append(s.substr(i, 3));  // this escape as written; the next ones on their own
            i += 3;
        }
    }
    return out;
}

struct PcreCodeFree {
    void operator()(pcre2_code* c) const { pcre2_code_free(c); }
};
struct PcreMatchFree {
    void operator()(pcre2_match_data* m) const { pcre2_match_data_free(m); }
};

// "(?:\?|&)([^&=]+)=([^&]*)", matched byte-wise (the delimiters are ASCII, so UTF-8 text splits
// at the same places), compiled once and kept for the process.
const pcre2_code* QueryPairPattern() {
    static const std::unique_ptr<pcre2_code, PcreCodeFree> code = [] {
        int error = 0;
        PCRE2_SIZE offset = 0;
        pcre2_code* c =
            pcre2_compile(reinterpret_cast<PCRE2_SPTR>(R"((?:\?|&)([^&=]+)=([^&]*))"),
                          PCRE2_ZERO_TERMINATED, PCRE2_CASELESS, &error, &offset, nullptr);
        if (!c) {
            PCRE2_UCHAR msg[256];
            pcre2_get_error_message(error, msg, sizeof msg);
            throw std::logic_error(std::string("Init::RegexUrl(): pattern does not compile: ") +
                                   reinterpret_cast<const char*>(msg));
        }
        return std::unique_ptr<pcre2_code, PcreCodeFree>(c);
    }();
    return code.get();
}

}  // namespace

void Init::WebStartStep() {
    const Json& data = BaseInfo::Data();
    auto isWebGl = data.find("IsWebGL");
    if (isWebGl == data.end() || !isWebGl->is_boolean() || !isWebGl->get<bool>()) return;

    engine::Preferences::SetInt("IsLandScape", 1);
    engine::SceneObject* canvas = engine::SceneObject::Find("UICanvas");
    if (!canvas) {
        engine::Log::Error(
            "Init::WebStartStep(): the scene has no active object named \"UICanvas\" for the "
            "orientation adapter; the page's orientation requests are not applied (add a "
            "\"UICanvas\" object with a Canvas and a Rect to the first scene)");
        return;
    }
    canvas->AddComponent<MAdapCamera>();
    DoPublish(MAdapTool::screenwidth() > MAdapTool::screenheight(), std::nullopt);
}

void Init::ReceiveJsInfo(const std::string& jsInfo) {
    static constexpr const char* kOp = "Init::ReceiveJsInfo()";
    Json& data = BaseInfo::Data();
    data["WebReceiveInfo"] = jsInfo;
    DebugHelper::Log("从 webgl ReceiveJsInfo接收到的数据：" + engine::OutsideText(jsInfo));

    Json o = ParsePageObject(kOp, jsInfo);
    if (!o.contains("WebGLUrl"))
        throw std::invalid_argument(
            std::string(kOp) +
            ": the page's object has no \"WebGLUrl\" (the page URL with its query)");
    const std::string url = TextOf(o, "WebGLUrl", kOp);
    data["WebGLUrl"] = url;

    if (o.contains("verCid")) BaseInfo::Channelid(TextOf(o, "verCid", kOp));
    for (const char* key : {"upInfo", "webos", "skin"})
        if (auto it = o.find(key); it != o.end()) data[key] = std::move(*it);
    if (o.contains("verPkg")) BaseInfo::Pkg(TextOf(o, "verPkg", kOp));
    for (const char* key : {"versionHotData", "FirebaseToken"})
        if (auto it = o.find(key); it != o.end()) data[key] = std::move(*it);

    const std::string agent = RegexUrl(url, "agent");
    const std::string pixel = RegexUrl(url, "fb_dynamic_pixel");
    const std::string uuid = RegexUrl(url, "uuid");
    if (!agent.empty()) BaseInfo::Channelid(agent);
    if (!pixel.empty()) BaseInfo::Fb(pixel);
    if (!uuid.empty() && !engine::Preferences::HasKey("deviceInfo"))
        engine::Preferences::SetString("deviceInfo", uuid);
}

void Init::ResetScreen(const std::string& jsInfo) {
    static constexpr const char* kOp = "Init::ResetScreen()";
    BaseInfo::Data()["IsWebGL"] = true;
    Json j = ParsePageObject(kOp, jsInfo);
    DebugHelper::Log("GameLoad 从 webgl ResetScreen接收到的数据：" + engine::OutsideText(jsInfo));
    const int width = WholeNumberOf(j, "width", kOp);
    const int height = WholeNumberOf(j, "height", kOp);
    DoPublish(width > height, std::move(j));
}

void Init::DoPublish(bool bLand, std::optional<nlohmann::ordered_json> jsInfo) {
    Json obj;
    if (!jsInfo) {
        const int width = engine::Screen::Width(), height = engine::Screen::Height();
        obj["rot"] = 90;
        obj["width"] = width;
        obj["height"] = height;
        obj["direct"] = width <= height ? 1 : 0;
    } else if (!jsInfo->is_object()) {
        throw std::invalid_argument(
            fmt::format("Init::DoPublish(): jsInfo must be a JSON object or none, got {}",
                        jsInfo->type_name()));
    } else {
        obj = std::move(*jsInfo);
    }
    obj["code"] = bLand ? 10001 : 10002;  // replaced in place, or added last
    MsgManager::Publish(SdkCallbackMsg(obj.dump()));
}

std::string Init::RegexUrl(const std::string& oUrl, const std::string& param) {
    const pcre2_code* pattern = QueryPairPattern();
    std::unique_ptr<pcre2_match_data, PcreMatchFree> match(
        pcre2_match_data_create_from_pattern(pattern, nullptr));
    if (!match) throw std::bad_alloc();
    const std::string_view url(oUrl);
    const auto* subject = reinterpret_cast<PCRE2_SPTR>(oUrl.data());
    // Left to right without overlap, tried anchored at each "?" or "&". A start that fails has a
    // key run (up to the next "&" or "=") that is empty or not followed by "=", and every "?"
    // inside that run fails the same way, so the scan goes on at the run's end. That keeps a run
    // of "?" linear; an unanchored match would try each of them against the whole run again.
    size_t at = url.find_first_of("?&");
    while (at != std::string_view::npos) {
        const int rc =
            pcre2_match(pattern, subject, url.size(), at, PCRE2_ANCHORED, match.get(), nullptr);
        if (rc == PCRE2_ERROR_NOMATCH) {
            const size_t runEnd = url.find_first_of("&=", at + 1);
            at = runEnd == std::string_view::npos ? runEnd : url.find_first_of("?&", runEnd);
            continue;
        }
        if (rc < 0) {
            PCRE2_UCHAR msg[256];
            pcre2_get_error_message(rc, msg, sizeof msg);
            throw std::runtime_error(std::string("Init::RegexUrl(): ") +
                                     reinterpret_cast<const char*>(msg));
        }
        const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(match.get());
        const std::string key = UnescapeDataString(url.substr(ov[2], ov[3] - ov[2]));
        const std::string value = UnescapeDataString(url.substr(ov[4], ov[5] - ov[4]));
        engine::Log::Error(engine::OutsideText(key) + "  =>> " + engine::OutsideText(value));
        if (key == param) return value;
        at = url.find_first_of("?&", ov[1]);
    }
    return {};
}
