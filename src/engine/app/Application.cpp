/*
 * Keeps one process-wide record of the running app and answers static queries from it: platform,
 * identity, folders, settings, reachability and exit code. Configure fills the record from the
 * launch options and player.json; the getters afterwards read that memory and not the file. Before
 * Configure they answer with built-in defaults, and DataPath derives its folder on first use. The
 * record has no lock. Links leave through OpenURL, which hands them to the browser in a web build
 * and to a separate opener process elsewhere.
 */
#include "engine/app/Application.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "engine/app/AtomicFile.h"
#include "engine/log/Log.h"
#include "engine/loop/FrameLoop.h"
#ifdef __EMSCRIPTEN__
#include "engine/platform-web/Browser.h"
#endif

// POSIX leaves the declaration of environ to the program. OpenURL passes it on, so the opener
// inherits this process's environment.
extern char** environ;

namespace engine {

namespace {
constexpr const char* kDefaultIdentifier = "com.vorn.launcher";
constexpr const char* kDefaultVersion = "1.0.0";

struct AppState {
    RuntimePlatform platform = RuntimePlatform::LinuxPlayer;
    std::string appDir = ".";
    std::string dataDir;
    std::string identifier = kDefaultIdentifier;
    std::string version = kDefaultVersion;
    std::map<std::string, std::string, std::less<>> settings;
    std::set<std::string, std::less<>> textSettings;  // keys whose JSON value is a string
    std::string opener = "xdg-open";
    NetworkReachability reach = NetworkReachability::ViaLocalAreaNetwork;
    int exitCode = 0;
};
// Allocated once and never deleted, so the record stays usable while static objects are destroyed
// at exit.
AppState& A() {
    static AppState* s = new AppState();
    return *s;
}

// Read in both directions, by ParsePlatformName and PlatformName. Both take the first match, so
// each name and each platform should appear once.
constexpr std::pair<const char*, RuntimePlatform> kNames[] = {
    {"editor-windows", RuntimePlatform::WindowsEditor},
    {"editor-mac", RuntimePlatform::OSXEditor},
    {"web", RuntimePlatform::WebGLPlayer},
    {"ios", RuntimePlatform::IPhonePlayer},
    {"android", RuntimePlatform::Android},
    {"windows-player", RuntimePlatform::WindowsPlayer},
    {"mac-player", RuntimePlatform::OSXPlayer},
    {"linux-player", RuntimePlatform::LinuxPlayer},
};
}  // namespace

std::optional<RuntimePlatform> ParsePlatformName(std::string_view name) {
    for (auto& [n, p] : kNames)
        if (name == n) return p;
    return std::nullopt;
}

std::string PlatformName(RuntimePlatform p) {
    for (auto& [n, q] : kNames)
        if (p == q) return n;
    return "unknown";
}

namespace {
// Whether `identifier` can stand as one folder name below the data folders' base.
bool IsPlainFolderName(std::string_view identifier) {
    if (identifier.empty() || identifier.size() > 255 || identifier == "." || identifier == "..")
        return false;
    // The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative, compare
    // below 0x20 and be refused as a control character.
    return std::none_of(identifier.begin(), identifier.end(), [](char c) {
        return c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
    });
}
}  // namespace

void Application::Configure(const AppConfig& config) {
    AppState& s = A();
    s.platform = config.platform;
    s.appDir = config.appDir.empty() ? "." : config.appDir;
    // A repeated Configure starts from nothing, so keys from an earlier file or from SetSetting do
    // not survive it.
    s.settings.clear();
    s.textSettings.clear();
    const std::string settingsFile = (std::filesystem::path(s.appDir) / "player.json").string();
    std::string text, error;
    if (ReadWholeFile(settingsFile, text, &error)) {
        // With exceptions turned off, a syntax error comes back as a discarded value, which the
        // next check turns into an error naming the file.
        auto doc = nlohmann::json::parse(text, nullptr, false);
        if (doc.is_discarded() || !doc.is_object())
            throw std::runtime_error("Application::Configure(): " + settingsFile +
                                     " is not a JSON object; fix or restore the player settings");
        for (auto& [k, v] : doc.items()) {
            // Text is stored without its JSON quotes, anything else as its JSON form: "5" and 5
            // both become 5, and only textSettings tells them apart. A JSON null is stored as the
            // text null, so the key counts as present.
            s.settings[k] = v.is_string() ? v.get<std::string>() : v.dump();
            if (v.is_string()) s.textSettings.insert(k);
        }
    } else if (errno != ENOENT) {
        throw std::runtime_error(
            "Application::Configure(): " + error +
            "; player.json must be a readable file (restore it from the app's build)");
    }
    // Must follow the load, because Setting reads the map filled above.
    s.identifier = Setting("identifier").value_or(kDefaultIdentifier);
    s.version = Setting("version").value_or(kDefaultVersion);
    // The identifier becomes part of a path only when no data folder was given, so an explicit
    // folder lifts this check.
    if (config.dataDir.empty() && !IsPlainFolderName(s.identifier))
        throw std::runtime_error(
            "Application::Configure(): the \"identifier\" '" + OutsideText(s.identifier) + "' in " +
            settingsFile +
            " cannot name the data folder (it must be one plain folder name, without "
            "\"/\" or \"..\"); fix it, or give the data folder (--data-dir)");
    s.dataDir = config.dataDir.empty() ? DefaultDataDir(s.identifier) : config.dataDir;
}

RuntimePlatform Application::Platform() {
    return A().platform;
}
void Application::SetPlatform(RuntimePlatform p) {
    A().platform = p;
}
bool Application::IsEditor() {
    return A().platform == RuntimePlatform::WindowsEditor ||
           A().platform == RuntimePlatform::OSXEditor;
}
std::string Application::Identifier() {
    return A().identifier;
}
std::string Application::Version() {
    return A().version;
}
const std::string& Application::AppDir() {
    return A().appDir;
}
const std::string& Application::DataPath() {
    if (A().dataDir.empty()) A().dataDir = DefaultDataDir(A().identifier);
    return A().dataDir;
}
std::string Application::PersistentDataPath() {
    return DataPath() + "/persistent";
}
std::string Application::StreamingAssetsPath() {
    return A().appDir + "/streaming";
}
std::string Application::ResourcesPath() {
    return A().appDir + "/resources";
}

// A variable that is set but empty counts as unset. With only HOME=/home/u, the identifier app1
// gives /home/u/.local/share/vorn-launcher/app1; with neither variable the base is /tmp.
std::string Application::DefaultDataDir(const std::string& identifier) {
    std::string base;
    if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x) {
        base = x;
    } else if (const char* h = std::getenv("HOME"); h && *h) {
        base = std::string(h) + "/.local/share";
    } else {
        base = "/tmp";
    }
    return base + "/vorn-launcher/" + identifier;
}

std::optional<std::string> Application::Setting(std::string_view key) {
    auto it = A().settings.find(key);
    if (it == A().settings.end()) return std::nullopt;
    return it->second;
}

bool Application::SettingIsText(std::string_view key) {
    return A().textSettings.contains(key);
}

// Changes memory only, and the value counts as text even if the file held a number. Identifier,
// version and data folder were copied out by Configure, so setting those keys here does not alter
// them.
void Application::SetSetting(const std::string& key, std::optional<std::string> value) {
    if (value) {
        A().settings[key] = *value;
        A().textSettings.insert(key);
    } else {
        A().settings.erase(key);
        A().textSettings.erase(key);
    }
}

bool Application::OpenURL(const std::string& url) {
    auto lower = url.substr(0, 8);
    for (auto& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    bool allowed = lower.rfind("http://", 0) == 0 || lower.rfind("https://", 0) == 0;
    if (!allowed || url.find_first_of("\r\n") != std::string::npos) {
        Log::Warning("Application::OpenURL(): refused to open '" + OutsideText(url) +
                     "': only http and https links are opened");
        return false;
    }
#ifdef __EMSCRIPTEN__
    if (!web::OpenLink(url)) {
        Log::Warning("OpenURL: the browser blocked the new window; open this link yourself: " +
                     url);
        return false;
    }
    return true;
#else
    const std::string& program = A().opener;
    // The link is a single argument, so characters such as & or ; in it reach the opener
    // literally. The null ends the list.
    std::vector<char*> argv{const_cast<char*>(program.c_str()), const_cast<char*>(url.c_str()),
                            nullptr};
    pid_t pid = 0;
    // Returns the error number itself instead of setting errno. A program name without a slash is
    // searched for in PATH.
    int rc = posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
    if (rc != 0) {
        Log::Warning("Application::OpenURL(): no link opener available ('" + program +
                     "' could not be started); open this link yourself: " + url);
        return false;
    }
    // Reap the opener without blocking the frame loop: it normally exits at once.
    std::thread([pid] {
        int status = 0;
        waitpid(pid, &status, 0);
    }).detach();
    // True means the opener was started; its exit status is collected but not looked at.
    return true;
#endif
}

void Application::SetUrlOpener(std::string program) {
    A().opener = std::move(program);
}

NetworkReachability Application::InternetReachability() {
    return A().reach;
}
void Application::SetInternetReachability(NetworkReachability r) {
    A().reach = r;
}

void Application::Quit(int exitCode) {
    // Stored before the loop is told to stop, so the code is in place once it ends. With several
    // calls the last code wins.
    A().exitCode = exitCode;
    FrameLoop::Instance().Quit();
}
int Application::ExitCode() {
    return A().exitCode;
}

}  // namespace engine
