// Canvas: the root of a UI tree and how it is drawn (over the screen, through a camera, or as a
// plane in the world seen by its world camera).
//
//   auto* canvas = obj->AddComponent<engine::Canvas>();
//   canvas->renderMode = engine::RenderMode::WorldSpace;
//   canvas->worldCamera = engine::Camera::Main();
//
// `worldCamera` is cleared when that camera is destroyed, so it never dangles.
#pragma once

#include <optional>
#include <string_view>

#include "engine/scene/Component.h"

namespace engine {

class Camera;

enum class RenderMode { ScreenSpaceOverlay, ScreenSpaceCamera, WorldSpace };

std::string_view RenderModeName(RenderMode mode);
std::optional<RenderMode> ParseRenderMode(std::string_view name);

class Canvas : public Component {
public:
    Canvas();
    ~Canvas() override;

    RenderMode renderMode = RenderMode::ScreenSpaceOverlay;
    Camera* worldCamera = nullptr;

    static bool Live(const Canvas* canvas);

    // Fields: renderMode ("ScreenSpaceOverlay", "ScreenSpaceCamera", "WorldSpace"),
    // worldCamera (a reference to a Camera of the same template).
    void ReadFields(const FieldReader& fields) override;

private:
    friend class Camera;
    static void ForgetCamera(const Camera* camera);
};

}  // namespace engine
