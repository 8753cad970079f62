// Fuzz target: the orientation message. A scene with a main camera and "UICanvas" (canvas, rect
// and the adapter) is made once; the first input byte sets the preference "IsLandScape", the
// rest is published as an SdkCallbackMsg and the frame loop runs past the adapter's delay.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "core/MsgManager.h"
#include "core/SdkCallbackMsg.h"
#include "engine/app/Preferences.h"
#include "engine/log/Log.h"
#include "engine/loop/FrameLoop.h"
#include "engine/scene/SceneObject.h"
#include "engine/screen/Camera.h"
#include "engine/screen/Canvas.h"
#include "engine/ui/Rect.h"
#include "screen/MAdapCamera.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool init = [] {
        engine::Log::SetEnabled(false);
        engine::SceneObject::Create("Main Camera")->AddComponent<engine::Camera>();
        engine::SceneObject* ui = engine::SceneObject::Create("UICanvas");
        ui->AddComponent<engine::Canvas>();
        ui->AddComponent<engine::Rect>();
        ui->AddComponent<MAdapCamera>();
        return true;
    }();
    (void)init;
    if (size == 0) return 0;
    engine::Preferences::SetInt("IsLandScape", data[0] & 1);
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    try {
        MsgManager::Publish(SdkCallbackMsg(text));
    } catch (const nlohmann::json::exception&) {  // unreadable JSON, e.g. a number out of range
    } catch (const std::invalid_argument&) {
    } catch (const std::runtime_error&) {
    }
    engine::FrameLoop::Instance().RunFor(0.2, 0.05);
    return 0;
}
