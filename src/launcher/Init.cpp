// Init: creation, start, LoadConfig, InitSysInfo, the per-frame call and destruction.
#include "launcher/Init.h"

// Boots the launcher by merging the built-in Config, a channel text from the streaming folder and
// the SDK bridge's device id into the shared BaseInfo values. Start launches LoadConfig, which
// passes an empty text on in the editors, on web and on iOS, and elsewhere awaits the channel file
// first. InitSysInfo then fills BaseInfo in a fixed order, cleans the channel id near the end and
// finishes with HandOver; a missing or mistyped Config value it needs throws before that. The
// macro must stand before pcre2.h, which takes its 8-bit function names from it.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <fmt/format.h>
#include <pcre2.h>

#include <filesystem>
#include <stdexcept>

#include "core/BaseInfo.h"
#include "core/DebugHelper.h"
#include "core/LoadMsg.h"
#include "core/MsgManager.h"
#include "core/NoticeMsg.h"
#include "core/SdkCallbackMsg.h"
#include "engine/app/Application.h"
#include "engine/app/Resources.h"
#include "engine/codec/Codec.h"
#include "engine/log/Log.h"
#include "engine/scene/SceneObject.h"
#include "engine/scene/Template.h"
#include "engine/web/WebRequest.h"
#include "launcher/SdkManager.h"
#include "packs/PackManager.h"

using engine::RuntimePlatform;
using engine::packages::PlayMode;
using Json = nlohmann::ordered_json;

namespace {

// ---- reading the built-in Config ----

[[noreturn]] void ConfigFail(const std::string& what) {
    // Never returns, so Need can dereference its iterator and the readers can convert their value
    // right after the check.
    throw std::runtime_error("Init::InitSysInfo(): " + what +
                             "; fix resources/Config.json in the app folder");
}

// The reference points into `cfg` and holds only until a key is added there, since ordered_json
// keeps its members in a vector that may move. The readers below therefore return copies.
const Json& Need(const Json& cfg, const char* key) {
    auto it = cfg.find(key);
    if (it == cfg.end()) ConfigFail(fmt::format("Config has no \"{}\"", key));
    return *it;
}

bool ReadFlag(const Json& cfg, const char* key) {
    const Json& v = Need(cfg, key);
    // No coercion: 1 or "true" fails here instead of counting as a flag.
    if (!v.is_boolean())
        ConfigFail(fmt::format("Config \"{}\" must be true or false, got {}", key, v.dump()));
    return v.get<bool>();
}

std::string ReadText(const Json& cfg, const char* key) {
    const Json& v = Need(cfg, key);
    if (!v.is_string())
        ConfigFail(fmt::format("Config \"{}\" must be a text, got {}", key, v.dump()));
    return v.get<std::string>();
}

uint8_t ReadByte(const Json& cfg, const char* key) {
    const Json& v = Need(cfg, key);
    // The range is tested on the 64-bit value, because narrowing first would turn 256 into 0 and
    // let it pass. Negative numbers and fractions, even 12.0, fail as well.
    const bool inRange =
        (v.is_number_unsigned() && v.get<uint64_t>() <= 255) ||
        (v.is_number_integer() && v.get<int64_t>() >= 0 && v.get<int64_t>() <= 255);
    if (!inRange)
        ConfigFail(fmt::format("Config \"{}\" must be a whole number from 0 to 255, got {}", key,
                               v.dump()));
    return static_cast<uint8_t>(v.get<int64_t>());
}

bool IsEmpty(const BaseInfo::Text& t) {
    return !t || t->empty();
}

// file:// URL of a local path (percent escapes for everything but unreserved characters and /).
std::string FileUrl(const std::filesystem::path& path) {
    std::string abs = std::filesystem::absolute(path).lexically_normal().string();
    std::string url = "file://";
    for (unsigned char c : abs) {
        if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~')
            url += static_cast<char>(c);
        else
            url += fmt::format("%{:02X}", c);
    }
    return url;
}

// ---- channel-id cleaning ----

void RemoveAll(std::string& s, std::string_view what) {
    std::string out;
    out.reserve(s.size());
    // One pass over the input, without rescanning the result: taking "\r\n" out of "\r\r\n\n"
    // leaves a new "\r\n". `what` must not be empty, since an empty match would never advance `i`.
    for (size_t i = 0; i < s.size();) {
        if (s.compare(i, what.size(), what) == 0) {
            i += what.size();
        } else {
            out += s[i++];
        }
    }
    s = std::move(out);
}

pcre2_code* ControlOrFormat() {
    // Compiled on the first call and then shared; if the lambda throws, the static stays unset and
    // the next call tries again.
    static pcre2_code* code = [] {
        int error = 0;
        PCRE2_SIZE offset = 0;
        // The class matches control characters (Cc) and invisible format characters (Cf) such as a
        // zero-width joiner. PCRE2_MATCH_INVALID_UTF lets malformed bytes simply not match instead
        // of failing the whole call.
        pcre2_code* c = pcre2_compile(
            reinterpret_cast<PCRE2_SPTR>(R"([\p{Cc}\p{Cf}])"), PCRE2_ZERO_TERMINATED,
            PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF, &error, &offset, nullptr);
        if (!c) {
            PCRE2_UCHAR msg[256];
            pcre2_get_error_message(error, msg, sizeof msg);
            throw std::logic_error(std::string("CleanChannelId(): the pattern does not compile: ") +
                                   reinterpret_cast<const char*>(msg));
        }
        return c;  // process-wide, never released
    }();
    return code;
}

}  // namespace

// Reduces a channel id from a file, a page or Config to its bare text; an input of only spaces,
// quotes and the like gives an empty string. For example, a byte order mark followed by "'gf'\r\n"
// becomes "gf".
std::string CleanChannelId(std::string_view text) {
    std::string s(text);
    // These removals come before the trim: a leading byte order mark or a trailing "\r\n" would
    // otherwise shield the quote next to it, as kTrim holds neither.
    RemoveAll(s, "\xEF\xBB\xBF");  // U+FEFF
    RemoveAll(s, " ");
    RemoveAll(s, "\r\n");
    RemoveAll(s, "?");
    constexpr std::string_view kTrim = "* '\"";
    const size_t first = s.find_first_not_of(kTrim);
    s = first == std::string::npos ? std::string()
                                   : s.substr(first, s.find_last_not_of(kTrim) - first + 1);
    if (s.empty()) return s;

    // The replacement is empty, so the result never outgrows the subject.
    std::string out(s.size() + 1, '\0');
    // Goes in as the buffer's capacity, including room for the terminating zero, and comes back as
    // the length without it, which the resize below relies on.
    PCRE2_SIZE outLen = out.size();
    const int rc = pcre2_substitute(ControlOrFormat(), reinterpret_cast<PCRE2_SPTR>(s.data()),
                                    s.size(), 0, PCRE2_SUBSTITUTE_GLOBAL, nullptr, nullptr,
                                    reinterpret_cast<PCRE2_SPTR>(""), 0,
                                    reinterpret_cast<PCRE2_UCHAR*>(out.data()), &outLen);
    if (rc < 0) {
        PCRE2_UCHAR msg[256];
        pcre2_get_error_message(rc, msg, sizeof msg);
        throw std::runtime_error(std::string("CleanChannelId(): cannot remove the control "
                                             "characters: ") +
                                 reinterpret_cast<const char*>(msg));
    }
    out.resize(outLen);
    return out;
}

std::string ToUtf8Text(std::string_view bytes) {
    return engine::codec::Utf8Text(bytes);
}

Init::Init() {
    // Both handlers capture `this`, so they may be called only while the component lives.
    RegisterCallable("ReceiveJsInfo", [this](const std::string& s) { ReceiveJsInfo(s); });
    RegisterCallable("ResetScreen", [this](const std::string& s) { ResetScreen(s); });
}

void Init::ReadFields(const engine::FieldReader& fields) {
    root = fields.Object("root");
}

void Init::Awake() {
    Object()->DontDestroyOnLoad();
}

void Init::Start() {
    // The flows end with the component; a failure goes to the unhandled-failure log.
    StartRoutine(LoadConfig());
    // Does not wait for LoadConfig, which may still be suspended on its file read, so BaseInfo is
    // not sure to be filled yet.
    WebStartStep();
}

engine::Task<void> Init::LoadConfig() {
    switch (engine::Application::Platform()) {
        case RuntimePlatform::WindowsEditor:
        case RuntimePlatform::OSXEditor:
            DebugHelper::Log("go editor");
            InitSysInfo("");
            co_return;
        case RuntimePlatform::WebGLPlayer:
        case RuntimePlatform::IPhonePlayer:
            DebugHelper::Log("go webgl");
            InitSysInfo("");
            co_return;
        default:
            break;
    }
    DebugHelper::Log("go phone");
    const auto file =
        std::filesystem::path(engine::Application::StreamingAssetsPath()) / "cidCfg.txt";
    auto request = engine::WebRequest::Get(FileUrl(file));
    request.AllowFileUrls();
    // `result` refers to data the request owns; `request` lives in the coroutine frame, so the
    // reference holds until the flow ends.
    const engine::WebResult& result = co_await request;
    std::string text;
    if (result.Ok()) {
        text = ToUtf8Text(result.body);
    } else {
        // A failed read does not stop the boot: `text` stays empty and InitSysInfo falls back on
        // the channel id in Config.
        engine::Log::Error("Error loading config: " + engine::OutsideText(result.error));
    }
    InitSysInfo(text);
}  // the request is released here, after InitSysInfo

// `oCfgInfo` is the text of the channel file, or empty when there is none. BaseInfo is filled step
// by step, so a throw part way leaves the earlier values set.
void Init::InitSysInfo(const std::string& oCfgInfo) {
    const RuntimePlatform platform = engine::Application::Platform();

    // 1. Config
    const std::optional<std::string> configText = engine::Resources::LoadText("Config");
    if (!configText) ConfigFail("there is no built-in resource \"Config\" (resources/Config.json)");
    Json cfg = Json::parse(*configText, nullptr, false);
    if (cfg.is_discarded() || !cfg.is_object())
        ConfigFail("the built-in resource \"Config\" does not hold a JSON object");

    // 2. log switches
    const bool enableLog = ReadFlag(cfg, "enableLog");
    // Set before the other steps, so that their messages already follow the Config switch.
    engine::Log::SetEnabled(enableLog);
    DebugHelper::IsDebug = enableLog;
    BaseInfo::EnableLog(enableLog);

    // 3., 4.
    DebugHelper::Log("初始化数据");
    // Added only when absent, so a value stored earlier survives.
    if (!BaseInfo::Data().contains("Fb")) BaseInfo::Data()["Fb"] = "";

    // 5., 6. package id and version
    std::string version;
    if (platform == RuntimePlatform::WebGLPlayer) {
        // A package id that is already set wins, and Config then needs no "pkg"; "version" is
        // required on web either way.
        if (IsEmpty(BaseInfo::Pkg())) BaseInfo::Pkg(ReadText(cfg, "pkg"));
        version = ReadText(cfg, "version");
    } else {
        BaseInfo::Pkg(engine::Application::Identifier());
        version = engine::Application::Version();
    }
    BaseInfo::Version(version);
    DebugHelper::Log("系统 pkg：" + engine::Application::Identifier() + "  赋值：" +
                     BaseInfo::Pkg().value_or(""));

    // 7.-11. central URL and channel id
    const std::string centerUrl = ReadText(cfg, "centerUrl");
    BaseInfo::UrlCenter(centerUrl);
    // "check/update" is appended directly; without the slash every check misses the server.
    if (!centerUrl.ends_with('/'))
        engine::Log::Warning("Init::InitSysInfo(): Config \"centerUrl\" \"" + centerUrl +
                             "\" does not end with \"/\", so the update check goes to \"" +
                             centerUrl + "check/update\"; add the slash in resources/Config.json");
    DebugHelper::Log("传入渠道号：" + oCfgInfo);
    // On other platforms a passed text is logged but does not replace the channel id.
    const bool fileChannel =
        platform == RuntimePlatform::Android || platform == RuntimePlatform::IPhonePlayer ||
        platform == RuntimePlatform::WindowsEditor || platform == RuntimePlatform::OSXEditor;
    if (fileChannel && !oCfgInfo.empty()) {
        DebugHelper::Log("从 streaming 中获取渠道号：" + oCfgInfo);
        // Overrides only the parsed copy in memory, and must come before BaseInfo takes its
        // channel id from `cfg` below.
        cfg["channelId"] = oCfgInfo;
    }
    {
        // The working copy's channel id before the page value and the cleaning apply.
        auto it = cfg.find("channelId");
        DebugHelper::Log("最终渠道号：" + (it != cfg.end() && it->is_string()
                                               ? it->get<std::string>()
                                               : std::string()));
    }
    DebugHelper::Log(cfg);
    // The order of precedence is a channel id already in BaseInfo, then the file's text, then
    // Config. With the first present, "channelId" is not read here and may be missing.
    if (IsEmpty(BaseInfo::Channelid())) BaseInfo::Channelid(ReadText(cfg, "channelId"));

    // 12.
    BaseInfo::Visitor(ReadFlag(cfg, "visitor"));
    BaseInfo::Encrypt(ReadByte(cfg, "Encrypt"));

    // 13. device id
    if (!SdkManager::Ins)
        throw std::runtime_error(
            "Init::InitSysInfo(): there is no SDK bridge (SdkManager::Ins); the first scene must "
            "hold an SdkManager object created before the boot object starts");
    // Needs the bridge to exist already, hence the check above, which turns a wrong creation order
    // into a readable error instead of a null dereference.
    BaseInfo::Deviceid(SdkManager::Ins->CallSdkInfo(0, ""));

    // 14.-16.
    BaseInfo::Lan("en");
    BaseInfo::Hv("1");
    BaseInfo::Uuid("1");
    engine::Log::Error(engine::PlatformName(platform));
    // The editors and the Windows player set no OsS, and a platform not listed keeps both OsS and
    // PlayMode as they were.
    switch (platform) {
        case RuntimePlatform::WindowsEditor:
        case RuntimePlatform::OSXEditor:
        case RuntimePlatform::WindowsPlayer:
            BaseInfo::PlayMode(PlayMode::EditorSimulation);
            break;
        case RuntimePlatform::WebGLPlayer:
            BaseInfo::OsS("webgl");
            BaseInfo::PlayMode(PlayMode::Web);
            break;
        case RuntimePlatform::IPhonePlayer:
            BaseInfo::OsS("ios");
            BaseInfo::PlayMode(PlayMode::Host);
            break;
        case RuntimePlatform::Android:
            BaseInfo::OsS("android");
            BaseInfo::PlayMode(PlayMode::Host);
            break;
        default:
            break;
    }

    // 17.
    BaseInfo::Channelid(CleanChannelId(BaseInfo::Channelid().value_or("")));

    // 18.
    HandOver();
}

// Drives the download queue; it does nothing while the download gate is closed.
void Init::Update() {
    PackManager::Ins()->Update();
}

void Init::OnDestroy() {
    // Each pair must name the same object and method as the subscription it ends; a handler left
    // behind would be called on a destroyed component.
    MsgManager::Unsubscribe<NoticeMsg>({this, &Init::MsgNotice});
    MsgManager::Unsubscribe<LoadMsg>({this, &Init::MsgLoading});
    MsgManager::Unsubscribe<SdkCallbackMsg>({this, &Init::SdkChatCallback});
}

ENGINE_REGISTER_COMPONENT(Init)
