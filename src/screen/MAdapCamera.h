// MAdapCamera: the orientation adapter. Makes the canvas of its object a world-space canvas seen
// by the main camera (orthographic), and 0.1 s after each orientation message on the bus
// (SdkCallbackMsg with {"code":10001} landscape or {"code":10002} portrait, and "rot") switches
// the screen orientation, re-fits the canvas size, camera roll and orthographic size, and
// publishes {"code":10003}.
//
//   auto* ui = engine::SceneObject::Find("UICanvas");   // carries a Canvas and a Rect
//   ui->AddComponent<MAdapCamera>();                    // needs a main camera in the scene
//   MsgManager::Publish(SdkCallbackMsg(R"({"code":10001,"rot":90})"));
//
// The preference "IsLandScape" (default 1) says whether the game wants landscape.
#pragma once

#include <nlohmann/json.hpp>

#include "core/SdkCallbackMsg.h"
#include "engine/scene/Component.h"

namespace engine {
class Camera;
class Canvas;
class Rect;
}  // namespace engine

class MAdapCamera : public engine::Component {
public:
    // Re-fits canvas and camera to the current screen with `bland` (landscape wanted).
    // Throws NullReferenceError when the adapter was not set up (no canvas, camera or rect) or
    // its camera, canvas or rect is gone.
    void RefreshScale(bool bland);

protected:
    void Awake() override;
    void OnDestroy() override;

private:
    void SdkChatCallback(const SdkCallbackMsg& sdkCallbackMsg);
    engine::Task<void> delayTime(bool island);
    void RefreshCavas(bool isLand);
    void CheckShowRot();
    bool CheckShowLand(bool island) const;
    void RefCameraSzie(bool bland);

    // Throws NullReferenceError unless camera, canvas and rect are still there.
    void CheckParts(const char* operation) const;

    engine::Camera* aCamera = nullptr;
    engine::Rect* rect = nullptr;
    int cRot = 0;
    engine::Canvas* can = nullptr;
    nlohmann::ordered_json temObj = nlohmann::ordered_json::object();
    bool IsLandScape = false;
};
