/*
 * Tracks canvases in a shared list from construction to destruction, and loads their draw mode and
 * camera from template fields. A dying camera walks that list to clear pointers to itself, which
 * is why a canvas can hold a plain pointer.
 */
#include "engine/screen/Canvas.h"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "engine/log/Log.h"
#include "engine/scene/Template.h"
#include "engine/screen/Camera.h"

namespace engine {

ENGINE_REGISTER_COMPONENT(Canvas)

namespace {
std::vector<Canvas*>& Canvases() {
    static auto* list = new std::vector<Canvas*>();
    return *list;
}
}  // namespace

std::string_view RenderModeName(RenderMode mode) {
    switch (mode) {
        case RenderMode::ScreenSpaceOverlay:
            return "ScreenSpaceOverlay";
        case RenderMode::ScreenSpaceCamera:
            return "ScreenSpaceCamera";
        case RenderMode::WorldSpace:
            return "WorldSpace";
    }
    return "?";
}

std::optional<RenderMode> ParseRenderMode(std::string_view name) {
    // Matches against the names printed by RenderModeName, so both directions share one spelling.
    // The comparison is exact, including case: "worldspace" gives nullopt.
    for (RenderMode m :
         {RenderMode::ScreenSpaceOverlay, RenderMode::ScreenSpaceCamera, RenderMode::WorldSpace})
        if (RenderModeName(m) == name) return m;
    return std::nullopt;
}

Canvas::Canvas() {
    Canvases().push_back(this);
}
Canvas::~Canvas() {
    std::erase(Canvases(), this);
}

bool Canvas::Live(const Canvas* canvas) {
    if (!canvas) return false;
    auto& list = Canvases();
    return std::find(list.begin(), list.end(), canvas) != list.end();
}

void Canvas::ForgetCamera(const Camera* camera) {
    for (Canvas* c : Canvases())
        if (c->worldCamera == camera) c->worldCamera = nullptr;
}

void Canvas::ReadFields(const FieldReader& f) {
    // An absent or unrecognised mode leaves the current one in place.
    if (f.Has("renderMode")) {
        std::string name = f.String("renderMode");
        if (auto mode = ParseRenderMode(name))
            renderMode = *mode;
        else
            Log::Error(fmt::format(
                "Canvas::ReadFields(): unknown renderMode '{}' (expected ScreenSpaceOverlay, "
                "ScreenSpaceCamera or WorldSpace); kept {}; fix the template",
                name, RenderModeName(renderMode)));
    }
    // An absent key keeps the current camera, but a key that is present and does not resolve to a
    // Camera sets null.
    if (f.Has("worldCamera")) worldCamera = f.Ref<Camera>("worldCamera");
}

}  // namespace engine
