// The launcher's main module for the web build. The page (web/index.html) loads it, then calls
// the boot object's methods by name through launcher_call and reports its size through
// launcher_set_screen; the browser's animation frame drives the frame loop. The app folder is
// built into the module (/app); the data folder /data lives in memory, and the preferences in
// the page's local storage.
//
//   Module.ccall("launcher_call", null, ["string", "string"], ["ReceiveJsInfo", json]);
//
// The page's callbacks: Module.onLog(level, text), Module.onScene(json) (PageView.h) and
// Module.onStage(name) when the boot stage changes ("Starting", "Entered", "Stopped", "Failed":
// start-up stopped short of the game, a notice says why) and Module.onExit(code) when the
// application quits (code 3: it quit with 0, but start-up failed or a flow failed).
#include <emscripten.h>
#include <emscripten/html5.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "core/MsgManager.h"
#include "core/SdkCallbackMsg.h"
#include "engine/app/Application.h"
#include "engine/app/Preferences.h"
#include "engine/app/Resources.h"
#include "engine/log/Log.h"
#include "engine/loop/FrameLoop.h"
#include "engine/platform-web/Browser.h"
#include "engine/platform-web/PageView.h"
#include "engine/render/TerminalPanel.h"
#include "engine/scene/SceneObject.h"
#include "engine/scene/Template.h"
#include "engine/screen/Screen.h"
#include "engine/ui/Button.h"
#include "launcher/Init.h"

namespace {

constexpr const char* kFirstScene = "Scenes/Main";
constexpr const char* kAppDir = "/app";
constexpr const char* kDataDir = "/data";
constexpr const char* kPageObject = "Init";

std::shared_ptr<engine::FailureCounter> failures;
double lastFrame = 0;
std::optional<BootStage> lastStage;

const char* StageName(BootStage stage) {
    switch (stage) {
        case BootStage::Starting:
            return "Starting";
        case BootStage::Entered:
            return "Entered";
        case BootStage::Stopped:
            return "Stopped";
        case BootStage::Failed:
            return "Failed";
    }
    return "Unknown";
}

// clang-format off
EM_JS(void, JsExit, (int code), {
    if (typeof Module.onExit === "function") Module.onExit(code);
});

EM_JS(void, JsStage, (const char* name), {
    if (typeof Module.onStage === "function") Module.onStage(UTF8ToString(name));
});

EM_JS(void, JsPublished, (const char* text), {
    if (typeof Module.onPublish === "function") Module.onPublish(UTF8ToString(text));
});
// clang-format on

// What the launcher publishes for the native side and the page (orientation answers among them).
void ForwardToPage(const SdkCallbackMsg& msg) {
    JsPublished(msg.Msg.c_str());
}

void LoadScene(const std::string& path) {
    auto tpl = engine::Resources::LoadTemplate(path);
    if (!tpl)
        throw std::runtime_error("the first scene \"" + path + "\" is missing from the app folder");
    engine::SceneObject* scene = engine::Instantiate(*tpl);
    for (engine::SceneObject* child : scene->Children()) child->SetParent(nullptr);
    engine::SceneObject::DestroyImmediate(scene);
}

// One animation frame: a frame of the loop, followed at once by more while they resume flows,
// as the native real-time loop paces them.
void Frame() {
    engine::FrameLoop& loop = engine::FrameLoop::Instance();
    const double now = emscripten_get_now();
    const double delta = std::min((now - lastFrame) / 1000.0, 1.0 / 3.0);
    lastFrame = now;
    loop.Tick(delta);
    for (int busy = 0;
         busy < engine::FrameLoop::kBusyFrames && loop.Progressed() && !loop.QuitRequested();
         ++busy)
        loop.Tick(0);
    if (const BootStage stage = Init::Stage(); stage != lastStage) {
        lastStage = stage;
        JsStage(StageName(stage));
    }
    if (!loop.QuitRequested()) return;
    emscripten_cancel_main_loop();
    const int code = engine::Application::ExitCode();
    engine::Log::Info("launcher: the application quit with exit code " + std::to_string(code));
    JsExit(code == 0 && (failures->Count() > 0 || Init::Stage() == BootStage::Failed) ? 3 : code);
}

}  // namespace

extern "C" {

// The page's call by name of a method of the boot object, with its JSON text.
EMSCRIPTEN_KEEPALIVE void launcher_call(const char* method, const char* argument) {
    engine::SendMessage(kPageObject, method, argument);
}

// The page's size in CSS pixels (window size, resize and orientation changes).
EMSCRIPTEN_KEEPALIVE void launcher_set_screen(int width, int height) {
    try {
        engine::Screen::SetSize(width, height);
    } catch (const std::exception& e) {
        engine::Log::Error(std::string("launcher: the page reported a screen of ") +
                           std::to_string(width) + "x" + std::to_string(height) +
                           ", which is not used: " + e.what());
    }
}

// A click on the link button of the notice dialog `panelId` (PageView's "id").
EMSCRIPTEN_KEEPALIVE void launcher_click(double panelId) {
    for (engine::TerminalPanel* p : engine::TerminalPanel::All()) {
        if (p->Id() != static_cast<uint64_t>(panelId)) continue;
        if (!p->link) return;
        try {
            const_cast<engine::Button*>(p->link)->Press();
        } catch (const std::exception& e) {
            engine::Log::Error(std::string("launcher: the dialog's button failed: ") + e.what());
        }
        return;
    }
}

}  // extern "C"

int main() {
    engine::Log::SetStderr(false);
    engine::Log::AddSink(std::make_shared<engine::web::ConsoleSink>());
    failures = std::make_shared<engine::FailureCounter>();
    engine::Log::AddSink(failures);
    try {
        engine::AppConfig config;
        config.appDir = kAppDir;
        config.dataDir = kDataDir;
        config.platform = engine::RuntimePlatform::WebGLPlayer;
        engine::Application::Configure(config);
        std::filesystem::create_directories(kDataDir);
        engine::Preferences::Open(kDataDir);
        engine::web::PageView::Install();
        LoadScene(kFirstScene);
        MsgManager::Subscribe<SdkCallbackMsg>(&ForwardToPage);
    } catch (const std::exception& e) {
        engine::Log::Error(std::string("launcher: start-up failed: ") + e.what());
        JsExit(1);
        return 1;
    }
    lastFrame = emscripten_get_now();
    emscripten_set_main_loop(Frame, 0, 0);
    return 0;
}
