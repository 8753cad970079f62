// Camera: a component that views the scene; the main camera is what screen-space and
// world-space canvases are drawn through.
//
//   auto* cam = engine::SceneObject::Create("Main Camera")->AddComponent<engine::Camera>();
//   cam->orthographic = true; cam->orthographicSize = 540;
//   engine::Camera* main = engine::Camera::Main();   // first live, enabled main camera
//
// Cameras are kept in creation order. Main() returns the first camera whose `isMain` is set
// that is enabled and whose object is active in the hierarchy; null when there is none.
// Live() says whether a pointer still names a camera that exists (not yet freed).
#pragma once

#include "engine/scene/Component.h"

namespace engine {

class Camera : public Component {
public:
    Camera();
    ~Camera() override;

    bool orthographic = false;
    float orthographicSize = 5;  // half the viewed height, in world units
    float fieldOfView = 60;      // degrees, perspective only
    float nearClipPlane = 0.3f;
    float farClipPlane = 1000;
    bool isMain = true;  // counts as a main camera

    static Camera* Main();
    static bool Live(const Camera* camera);

    // Fields: orthographic, orthographicSize, fieldOfView, nearClipPlane, farClipPlane, isMain.
    void ReadFields(const FieldReader& fields) override;
};

}  // namespace engine
