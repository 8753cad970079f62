// launcher: starts the client from an app folder. Sets up the engine (platform, app folder, data
// folder, preferences, log, screen, terminal view), loads the first scene "Scenes/Main" and runs
// the frame loop in real time until the application quits or a limit is reached.
//
//   launcher --app-dir demo/app --platform android --seconds 10 --headless
//   launcher --app-dir demo/app --platform web --page-call 'ResetScreen={"width":1920,"height":1080}'
//
// Exit codes (docs/APP_FOLDER.md):
//   Application::ExitCode()  the loop ended (quit, --frames, --seconds) and no flow failed
//   1  start-up failed before the first frame (app folder, player.json and its cipher settings,
//      data folder, log file, first scene); the reason is printed to stderr
//   2  bad command line
//   3  the loop ended with exit code 0, but start-up did not finish (a notice dialog says why,
//      e.g. a download that failed) or a flow failed on the way (an "Unhandled failure:" entry
//      was logged, e.g. a Config fault that stopped the start-up)
//
// --exit-on-stop ends the loop as soon as start-up has stopped short of the game (it failed, or
// the server ended it with a notice) instead of keeping the app open until --seconds.
#include <CLI/CLI.hpp>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "PageCalls.h"
#include "engine/app/Application.h"
#include "engine/app/Preferences.h"
#include "engine/app/Resources.h"
#include "engine/log/Log.h"
#include "engine/loop/FrameLoop.h"
#include "engine/render/TerminalView.h"
#include "engine/scene/SceneObject.h"
#include "engine/scene/Template.h"
#include "engine/screen/Screen.h"
#include "launcher/Init.h"
#include "net/BaseNetTool.h"

namespace {

constexpr const char* kFirstScene = "Scenes/Main";

struct Options {
    std::string appDir;
    std::string dataDir;
    std::string platform = "linux-player";
    std::string screen;
    std::string logFile;
    int64_t frames = 0;
    double seconds = 0;
    bool headless = false;
    bool exitOnStop = false;
    std::vector<std::string> pageCalls;  // METHOD=JSON, delivered before the boot object starts
    std::string pageCallInput;           // FILE or "-": one "METHOD JSON" per line while running
};

class StartupError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A scene is a template whose root stands for the scene: its children become the scene's root
// objects (so each can survive scene loads on its own) and the root itself goes.
void LoadScene(const std::string& path) {
    std::shared_ptr<const engine::Template> tpl;
    try {
        tpl = engine::Resources::LoadTemplate(path);
    } catch (const std::exception& e) {
        throw StartupError(std::string("the first scene is damaged: ") + e.what());
    }
    if (!tpl)
        throw StartupError("the first scene \"" + path + "\" is missing: expected " +
                           engine::Application::ResourcesPath() + "/" + path + ".prefab");
    engine::SceneObject* scene = engine::Instantiate(*tpl);
    for (engine::SceneObject* child : scene->Children()) child->SetParent(nullptr);
    engine::SceneObject::DestroyImmediate(scene);
}

void SetUp(const Options& o) {
    engine::AppConfig config;
    config.appDir = o.appDir;
    config.dataDir = o.dataDir;
    config.platform = *engine::ParsePlatformName(o.platform);
    if (!std::filesystem::is_directory(std::filesystem::path(o.appDir) / "resources"))
        throw StartupError("the app folder " + o.appDir + " has no resources/ folder");
    try {
        engine::Application::Configure(config);
        BaseNetTool::CheckSettings();
    } catch (const std::exception& e) {
        throw StartupError(e.what());
    }
    const std::string& dataDir = engine::Application::DataPath();
    std::error_code ec;
    if (std::filesystem::exists(dataDir, ec) && !std::filesystem::is_directory(dataDir, ec))
        throw StartupError(
            "the data folder " + dataDir +
            " is not a folder (a file is in its place); move it away or pass --data-dir "
            "with a writable folder");
    std::filesystem::create_directories(dataDir, ec);
    if (ec)
        throw StartupError("cannot create the data folder " + dataDir + ": " + ec.message() +
                           "; pass --data-dir with a writable folder");
    std::string logError;
    if (!o.logFile.empty() && !engine::Log::OpenFile(o.logFile, &logError))
        throw StartupError("cannot open the log file " + o.logFile + " for appending: " + logError +
                           "; pass another --log-file");
    engine::Preferences::Open(dataDir);
    if (!o.screen.empty()) engine::Screen::SetSize(engine::Screen::ParseSize(o.screen));
}

}  // namespace

int main(int argc, char** argv) {
    // Past a file-size limit a write fails with EFBIG, which the writer reports with the file's
    // name, instead of the signal ending the process without a word.
    std::signal(SIGXFSZ, SIG_IGN);
    Options o;
    CLI::App app{"Starts the client from an app folder and runs it until it quits."};
    app.add_option("--app-dir", o.appDir, "App folder: resources/, streaming/, player.json")
        ->required()
        ->check(CLI::ExistingDirectory);
    app.add_option("--data-dir", o.dataDir,
                   "Data folder: preferences and download cache "
                   "(default: $XDG_DATA_HOME/vorn-launcher/<identifier>)");
    app.add_option("--platform", o.platform, "Platform to run as")
        ->capture_default_str()
        ->check(CLI::IsMember({"editor-windows", "editor-mac", "web", "ios", "android",
                               "windows-player", "mac-player", "linux-player"}));
    app.add_option("--screen", o.screen, "Screen size, WIDTHxHEIGHT (default 1920x1080)")
        ->check([](const std::string& text) -> std::string {
            try {
                engine::Screen::ParseSize(text);
                return {};
            } catch (const std::exception& e) {
                return e.what();
            }
        });
    app.add_option("--log-file", o.logFile, "Also append the log to FILE");
    auto* frames =
        app.add_option("--frames", o.frames, "Stop after N frames")->check(CLI::PositiveNumber);
    app.add_option("--seconds", o.seconds, "Stop after S seconds of real time")
        ->check(CLI::PositiveNumber)
        ->excludes(frames);
    app.add_flag("--headless", o.headless, "No terminal view; the log goes to stderr");
    app.add_flag("--exit-on-stop", o.exitOnStop,
                 "Exit as soon as start-up stops short of the game (a failure, or the server's "
                 "notice that ends it) instead of running on");
    app.add_option("--page-call", o.pageCalls,
                   "Call METHOD of the boot object with JSON before it starts, as the web page "
                   "does (repeatable; delivered in order)")
        ->type_name("METHOD=JSON")
        ->take_all()
        ->check([](const std::string& text) -> std::string {
            try {
                app::ParsePageCallOption(text);
                return {};
            } catch (const std::exception& e) {
                return e.what();
            }
        });
    app.add_option("--page-calls", o.pageCallInput,
                   "While running, read page calls from FILE, one 'METHOD JSON' per line "
                   "(- for standard input)")
        ->type_name("FILE")
        ->check([](const std::string& path) -> std::string {
            return path == "-" ? std::string() : CLI::ExistingFile(path);
        });
    try {
        app.parse(argc, argv);
    } catch (const CLI::Success& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        app.exit(e);
        return 2;
    }

    auto failures = std::make_shared<engine::FailureCounter>();
    engine::Log::AddSink(failures);
    try {
        SetUp(o);
        if (!o.headless) {
            // Keys from the terminal press the dialogs' buttons, unless stdin carries page calls.
            const bool interactive = engine::TerminalView::IsTerminal(stdout);
            const bool keys =
                interactive && o.pageCallInput != "-" && engine::TerminalView::IsTerminal(stdin);
            engine::TerminalView::Install(stdout, {.interactive = interactive,
                                                   .routeLog = interactive,
                                                   .keyInput = keys ? fileno(stdin) : -1});
        }
        LoadScene(kFirstScene);
    } catch (const std::exception& e) {
        engine::TerminalView::Uninstall();
        std::fprintf(stderr, "launcher: start-up failed: %s\n", e.what());
        return 1;
    }

    // The page's calls: those of the command line before the first frame (so before the boot
    // object starts), then the control input at every frame.
    for (const std::string& text : o.pageCalls)
        app::DeliverPageCall(app::ParsePageCallOption(text));
    std::unique_ptr<app::PageCallInput> pageInput;
    if (!o.pageCallInput.empty()) {
        try {
            pageInput = std::make_unique<app::PageCallInput>(o.pageCallInput);
        } catch (const std::exception& e) {
            engine::TerminalView::Uninstall();
            std::fprintf(stderr, "launcher: start-up failed: %s\n", e.what());
            return 1;
        }
        pageInput->Start();
    }

    engine::RealtimeOptions run;
    run.maxFrames = o.frames;
    run.maxSeconds = o.seconds;
    if (o.exitOnStop) {
        run.stopWhen = [&failures] {
            const BootStage stage = Init::Stage();
            if (stage == BootStage::Entered) return false;  // the game's own failures are its own
            return stage == BootStage::Stopped || stage == BootStage::Failed ||
                   failures->Count() > 0;
        };
    }
    engine::FrameLoop::Instance().RunRealtime(run);
    pageInput.reset();

    engine::TerminalView::Uninstall();
    engine::Log::CloseFile();
    const int code = engine::Application::ExitCode();
    if (code == 0 && (failures->Count() > 0 || Init::Stage() == BootStage::Failed)) return 3;
    return code;
}
