// The application record: running platform, app identity, folders, settings, link opening.
//
//   engine::Application::Configure({.appDir = "demo/app", .dataDir = "/tmp/d",
//                                   .platform = engine::RuntimePlatform::Android});
//   if (engine::Application::Platform() == engine::RuntimePlatform::Android) ...
//   auto key = engine::Application::Setting("aesKey");    // from <appDir>/player.json
//
// The platform is chosen at launch, so every platform branch of the launcher runs here.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace engine {

enum class RuntimePlatform {
    WindowsEditor,
    OSXEditor,
    WebGLPlayer,
    IPhonePlayer,
    Android,
    WindowsPlayer,
    OSXPlayer,
    LinuxPlayer,
};

enum class NetworkReachability { NotReachable, ViaCarrierDataNetwork, ViaLocalAreaNetwork };

// Command-line names: editor-windows, editor-mac, web, ios, android, windows-player,
// mac-player, linux-player.
std::optional<RuntimePlatform> ParsePlatformName(std::string_view name);
std::string PlatformName(RuntimePlatform p);

struct AppConfig {
    std::string appDir;   // holds resources/, streaming/ and player.json
    std::string dataDir;  // preferences and download cache; default: DefaultDataDir()
    RuntimePlatform platform = RuntimePlatform::LinuxPlayer;
};

class Application {
public:
    // Reads <appDir>/player.json ("identifier", "version", and the deployment settings); a
    // missing file leaves the defaults. Throws std::runtime_error naming the file and the cause
    // when it exists but cannot be read (a folder, a pipe, no permission) or is not a JSON
    // object, and when the data folder would be derived from an "identifier" that is not one
    // plain folder name (so it cannot reach outside the data folders' base).
    static void Configure(const AppConfig& config);

    static RuntimePlatform Platform();
    static void SetPlatform(RuntimePlatform p);
    static bool IsEditor();

    static std::string Identifier();
    static std::string Version();
    static const std::string& AppDir();
    static const std::string& DataPath();      // the data folder
    static std::string PersistentDataPath();   // <data>/persistent
    static std::string StreamingAssetsPath();  // <appDir>/streaming
    static std::string ResourcesPath();        // <appDir>/resources
    // Per-user default data folder: $XDG_DATA_HOME/vorn-launcher/<identifier>, else
    // ~/.local/share/vorn-launcher/<identifier>.
    static std::string DefaultDataDir(const std::string& identifier);

    // Deployment settings from player.json (text values; numbers and flags as their JSON text).
    static std::optional<std::string> Setting(std::string_view key);
    // Whether the setting is a JSON string in player.json (or was set by SetSetting).
    static bool SettingIsText(std::string_view key);
    static void SetSetting(const std::string& key, std::optional<std::string> value);

    // Opens a link in the user's browser: only http and https, started without a shell.
    // Returns false (and logs why) for any other link or when no opener exists.
    static bool OpenURL(const std::string& url);
    // The opener program (default: xdg-open); tests point it at a recorder.
    static void SetUrlOpener(std::string program);

    static NetworkReachability InternetReachability();
    static void SetInternetReachability(NetworkReachability r);

    // Ends the frame loop after the current frame with `exitCode`.
    static void Quit(int exitCode = 0);
    static int ExitCode();
};

}  // namespace engine
