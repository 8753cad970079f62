/*
 * Keeps every constructed camera in one shared list until its destructor runs, so finding the main
 * camera and checking a pointer are both linear searches of that list. Destroying a camera also
 * clears the canvases that point at it.
 */
#include "engine/screen/Camera.h"

#include <algorithm>
#include <vector>

#include "engine/scene/SceneObject.h"
#include "engine/scene/Template.h"
#include "engine/screen/Canvas.h"

namespace engine {

ENGINE_REGISTER_COMPONENT(Camera)

namespace {
std::vector<Camera*>& Cameras() {
    static auto* list = new std::vector<Camera*>();
    return *list;
}
}  // namespace

Camera::Camera() {
    Cameras().push_back(this);
}

Camera::~Camera() {
    std::erase(Cameras(), this);
    Canvas::ForgetCamera(this);
}

Camera* Camera::Main() {
    for (Camera* c : Cameras())
        if (c->isMain && c->IsActiveAndEnabled()) return c;
    return nullptr;
}

bool Camera::Live(const Camera* camera) {
    // Only addresses are compared and the argument is not dereferenced, so a pointer to a
    // destroyed camera may be passed.
    if (!camera) return false;
    auto& list = Cameras();
    return std::find(list.begin(), list.end(), camera) != list.end();
}

void Camera::ReadFields(const FieldReader& f) {
    orthographic = f.Bool("orthographic", orthographic);
    orthographicSize = f.Float("orthographicSize", orthographicSize);
    fieldOfView = f.Float("fieldOfView", fieldOfView);
    nearClipPlane = f.Float("nearClipPlane", nearClipPlane);
    farClipPlane = f.Float("farClipPlane", farClipPlane);
    isMain = f.Bool("isMain", isMain);
}

}  // namespace engine
