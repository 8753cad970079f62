/*
 * Adapts a world-space canvas and the main camera to the screen direction reported by SDK
 * messages. Awake prepares both and subscribes; SdkChatCallback keeps the message and its "rot",
 * then starts a delayed routine. That routine requests the orientation, chooses the camera angle
 * in CheckShowRot, sizes the rect and turns the camera in RefreshScale, and sets the view size in
 * RefCameraSzie, which ends by publishing code 10003. The steps share temObj, cRot and
 * IsLandScape, so their order matters.
 */
#include "screen/MAdapCamera.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "core/DebugHelper.h"
#include "core/Errors.h"
#include "core/MsgManager.h"
#include "engine/app/Preferences.h"
#include "engine/log/Log.h"
#include "engine/loop/FrameLoop.h"
#include "engine/scene/SceneObject.h"
#include "engine/screen/Camera.h"
#include "engine/screen/Canvas.h"
#include "engine/screen/Screen.h"
#include "engine/screen/Transform.h"
#include "engine/ui/Rect.h"
#include "net/JsonRead.h"
#include "screen/MAdapTool.h"

ENGINE_REGISTER_COMPONENT(MAdapCamera)

namespace {

using json = nlohmann::ordered_json;

// `key` of `obj` as a 32-bit whole number: a JSON integer, a number with no fraction, or a text
// holding a decimal integer. Throws std::runtime_error naming the key and the value otherwise.
int ReadWholeNumber(const json& obj, const char* key, const char* operation) {
    // A value that fails its branch's test falls through to the throw at the end, as a missing key
    // does.
    auto it = obj.find(key);
    if (it != obj.end()) {
        const json& v = *it;
        if (v.is_number_integer()) {
            // Unsigned values are handled apart because one above the int64_t range would turn
            // negative if read as signed.
            if (v.is_number_unsigned()) {
                auto u = v.get<uint64_t>();
                if (u <= static_cast<uint64_t>(std::numeric_limits<int>::max()))
                    return static_cast<int>(u);
            } else {
                auto i = v.get<int64_t>();
                if (i >= std::numeric_limits<int>::min() && i <= std::numeric_limits<int>::max())
                    return static_cast<int>(i);
            }
        } else if (v.is_number_float()) {
            double d = v.get<double>();
            // Accepts 90.0 and refuses 90.5. The range is tested before the cast, since converting
            // an out-of-range double to int is undefined.
            if (std::trunc(d) == d && d >= std::numeric_limits<int>::min() &&
                d <= std::numeric_limits<int>::max())
                return static_cast<int>(d);
        } else if (v.is_string()) {
            const auto& s = v.get_ref<const std::string&>();
            int out = 0;
            auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
            // The whole text must be consumed: "-90" is accepted, while "90px", " 90" and "+90"
            // are refused. An overflowing number is reported through ec.
            if (!s.empty() && ec == std::errc() && end == s.data() + s.size()) return out;
        }
    }
    throw std::runtime_error(
        fmt::format("{}: \"{}\" must be a 32-bit whole number, got {}", operation, key,
                    it == obj.end() ? std::string("nothing (the key is missing)") : it->dump()));
}

const char* TrueFalse(bool b) {
    return b ? "True" : "False";
}

}  // namespace

void MAdapCamera::Awake() {
    const std::string& name = Object()->Name();
    can = Object()->GetComponent<engine::Canvas>();
    if (!can) {
        engine::Log::Error(fmt::format(
            "MAdapCamera::Awake(): the object '{}' has no Canvas; add one before the adapter "
            "(the adapter stays off)",
            name));
        return;
    }
    can->renderMode = engine::RenderMode::WorldSpace;
    engine::Camera* main = engine::Camera::Main();
    if (!main) {
        engine::Log::Error(fmt::format(
            "MAdapCamera::Awake(): the scene has no main camera for the canvas of '{}'; create "
            "one before the adapter (the adapter stays off)",
            name));
        return;
    }
    can->worldCamera = main;
    aCamera = can->worldCamera;
    aCamera->orthographic = true;
    aCamera->nearClipPlane = 0;
    aCamera->farClipPlane = 1000;
    aCamera->Object()->localEulerAngles = {0, 0, 0};
    // Camera and canvas get the same local x of 10000 and lie 100 apart in z, within the clip
    // range of 0 to 1000 set above.
    aCamera->Object()->localPosition = {10000, 0, -100};
    rect = Object()->GetComponent<engine::Rect>();
    if (!rect) {
        engine::Log::Error(fmt::format(
            "MAdapCamera::Awake(): the object '{}' has no Rect; add one before the adapter "
            "(the adapter stays off)",
            name));
        return;
    }
    Object()->localPosition = {10000, 0, 0};
    Object()->localScale = {1, 1, 1};
    // Subscribed last, so an adapter whose setup stopped at one of the returns above receives no
    // messages.
    MsgManager::Subscribe<SdkCallbackMsg>({this, &MAdapCamera::SdkChatCallback});
}

void MAdapCamera::OnDestroy() {
    MsgManager::Unsubscribe<SdkCallbackMsg>({this, &MAdapCamera::SdkChatCallback});
}

void MAdapCamera::SdkChatCallback(const SdkCallbackMsg& sdkCallbackMsg) {
    // Unreadable or too deeply nested text fails the publish with the reader's error.
    json obj = jsonread::ParseText(sdkCallbackMsg.Msg, "MAdapCamera::SdkChatCallback()");
    if (!obj.is_object())
        throw std::invalid_argument(
            fmt::format("MAdapCamera::SdkChatCallback(): the message must be a JSON object, got {}",
                        obj.type_name()));
    // An object without "code" is ignored, but a "code" that is present and not a whole number
    // throws.
    if (!obj.contains("code")) return;
    int code = ReadWholeNumber(obj, "code", "MAdapCamera::SdkChatCallback()");
    bool island;
    if (code == 10001)
        island = true;
    else if (code == 10002)
        island = false;
    else
        return;
    // Kept in the object because CheckShowRot reads "width" and "height" from it after the delay.
    // From here on obj is moved from, so "rot" is read from temObj; if it is missing, the throw
    // comes before a routine is started.
    temObj = std::move(obj);
    cRot = ReadWholeNumber(temObj, "rot", "MAdapCamera::SdkChatCallback()");
    StartRoutine(delayTime(island));
}

// `island` travels with the routine by value, whereas temObj and cRot are read from the object
// once the wait is over.
engine::Task<void> MAdapCamera::delayTime(bool island) {
    co_await engine::Delay(0.1);
    if (DebugHelper::IsDebug)
        DebugHelper::LogError("我只想看看screen的值B:" + std::to_string(engine::Screen::Width()) +
                              "----" + std::to_string(engine::Screen::Height()) +
                              ":+++++++Screen.currentResolution" +
                              engine::Screen::CurrentResolution().ToString());
    RefreshCavas(island);
}

void MAdapCamera::RefreshCavas(bool isLand) {
    // Read again on each refresh, so a changed preference takes effect with the next message.
    // Values other than 1 count as not landscape.
    IsLandScape = engine::Preferences::GetInt("IsLandScape", 1) == 1;
    engine::Screen::SetOrientation(isLand ? engine::ScreenOrientation::LandscapeLeft
                                          : engine::ScreenOrientation::Portrait);
    MAdapTool::blandscape = engine::Screen::Width() > engine::Screen::Height();
    if (DebugHelper::IsDebug)
        DebugHelper::LogError(std::string("当前 island") + TrueFalse(isLand) + "应用 blandscape" +
                              TrueFalse(MAdapTool::blandscape));
    // Must run before RefreshScale, which turns the camera by the cRot chosen here.
    CheckShowRot();
    RefreshScale(isLand);
}

// Replaces the reported "rot" with the angle to apply. With IsLandScape set it is 90, and "width"
// and "height" may be absent. Otherwise a wide screen negates it and any other gives 0: "rot" 90
// becomes -90 for 1920 x 1080 and 0 for 1080 x 1920.
void MAdapCamera::CheckShowRot() {
    if (IsLandScape) {
        cRot = 90;
        return;
    }
    int width = ReadWholeNumber(temObj, "width", "MAdapCamera::CheckShowRot()");
    int height = ReadWholeNumber(temObj, "height", "MAdapCamera::CheckShowRot()");
    cRot = width > height ? -cRot : 0;
}

bool MAdapCamera::CheckShowLand(bool island) const {
    return island && IsLandScape;
}

// The rect is looked up by address among the object's components, because its pointer stays
// non-null after the component is removed.
void MAdapCamera::CheckParts(const char* operation) const {
    if (!engine::Camera::Live(aCamera) || !engine::Canvas::Live(can) || !rect)
        throw NullReferenceError(fmt::format(
            "{}: the adapter has no camera, canvas or rect (it was not set up, or they were "
            "destroyed)",
            operation));
    auto parts = Object()->Components();
    if (std::find(parts.begin(), parts.end(), rect) == parts.end())
        throw NullReferenceError(
            fmt::format("{}: the rect of '{}' was removed", operation, Object()->Name()));
}

void MAdapCamera::RefreshScale(bool bland) {
    // Checked before anything below is changed, so a throw leaves the rect and the camera as they
    // were.
    CheckParts("MAdapCamera::RefreshScale()");
    MAdapTool::CheckAdapParm(nullptr);
    bool b = CheckShowLand(bland);
    const auto w = static_cast<float>(MAdapTool::usablewidth);
    const auto h = static_cast<float>(MAdapTool::usableheight);
    // The sides are swapped unless both the message and the preference say landscape: a usable
    // area of 1920 x 1080 then gives a rect of 1080 x 1920. The camera angle on the next line
    // follows the same flag, with 0 for landscape and cRot otherwise.
    engine::SetRectSize(*rect, b ? engine::Vec2{w, h} : engine::Vec2{h, w});
    engine::SetWorldEulerAngles(*aCamera->Object(), {0, 0, b ? 0.0f : static_cast<float>(cRot)});
    RefCameraSzie(b);
}

// Must follow SetRectSize, since it derives the view from the rect's current size. Awake set the
// scale to 1, so unless that is changed the two values are half the rect's sides.
void MAdapCamera::RefCameraSzie(bool bland) {
    engine::Vec2 size = rect->Size();
    engine::Vec3 scale = Object()->localScale;
    const float sizeX = size.x * scale.x * 0.5f;
    const float sizeY = size.y * scale.y * 0.5f;
    if (DebugHelper::IsDebug)
        DebugHelper::LogError("当前sizeX:" + DebugHelper::ToText(sizeX) + "当前sizeY:" +
                              DebugHelper::ToText(sizeY) + "当前bland:" + TrueFalse(bland) +
                              "当前GameDefine.IsLandScape:" + TrueFalse(IsLandScape));
    // `bland` is already combined with IsLandScape, so the larger half is taken when the
    // preference is landscape but the message was not. A 1080 x 1920 rect at scale 1 has halves
    // 540 and 960: that case gives 960, the others 540.
    aCamera->orthographicSize =
        (!bland && IsLandScape) ? std::max(sizeX, sizeY) : std::min(sizeX, sizeY);
    nlohmann::ordered_json notice;
    // Sent after the rect and camera are updated, so receivers can read the new layout.
    // SdkChatCallback handles the same message type and returns on this code, so the notice does
    // not start another refresh.
    notice["code"] = 10003;
    MsgManager::Publish(SdkCallbackMsg(notice.dump()));
}
