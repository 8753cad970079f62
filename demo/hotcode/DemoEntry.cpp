// The demo's hot-update code: the entry component of "Assets/DefaultPackage/Prefab/Entry.prefab".
// It logs its start, closes the loading screen (a bar tween to 1, which hides the screen when it
// completes) and, once the screen is hidden, quits the application with exit code 0.
#include <string>

#include "core/DebugHelper.h"
#include "engine/app/Application.h"
#include "engine/scene/Component.h"
#include "engine/scene/SceneObject.h"
#include "launcher/LoadingMap.h"

// From the supplementary image, which the launcher loads before this one.
extern "C" const char* DemoCoreLibName();

namespace {

constexpr float kCloseSeconds = 0.5f;

class DemoEntry : public engine::Component {
protected:
    void Start() override {
        DebugHelper::Log(std::string("DemoEntry: the game code runs (") + DemoCoreLibName() + ")");
        if (!LoadingMap::Ins) {
            Quit();
            return;
        }
        LoadingMap::Ins->FadeProgress(1, kCloseSeconds, nullptr);
        closing_ = true;
    }

    void Update() override {
        if (!closing_) return;
        if (LoadingMap::Ins && LoadingMap::Ins->Object()->ActiveSelf()) return;
        closing_ = false;
        Quit();
    }

private:
    void Quit() {
        DebugHelper::Log("DemoEntry: loading screen closed, quitting");
        engine::Application::Quit(0);
    }

    bool closing_ = false;
};

}  // namespace

ENGINE_REGISTER_COMPONENT(DemoEntry)
