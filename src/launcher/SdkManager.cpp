#include "launcher/SdkManager.h"

#include "core/DebugHelper.h"
#include "core/MsgManager.h"
#include "core/SdkCallbackMsg.h"
#include "engine/java/JavaBridge.h"
#include "engine/scene/SceneObject.h"

SdkManager* SdkManager::Ins = nullptr;

SdkManager::SdkManager() : JavaClassPath("com.vorn.Sdk.SdkBridge") {
    RegisterCallable("sdkCallBack", [this](const std::string& param) { sdkCallBack(param); });
}

void SdkManager::Awake() {
    Ins = this;
}

void SdkManager::OnDestroy() {
    if (Ins == this) Ins = nullptr;
}

SdkManager::~SdkManager() {
    if (Ins == this) Ins = nullptr;
}

std::optional<std::string> SdkManager::CallSdkInfo(int32_t method,
                                                   const std::optional<std::string>& param) {
    const std::string paramText = param.value_or("");
    const std::string objectName = Object() ? Object()->Name() : std::string();
    DebugHelper::LogFormat("QUENDRA 调用sdk方法 method:{0},param:{1}", method,
                           engine::OutsideText(paramText));
    std::optional<std::string> answer;
    try {
        engine::JavaClass cls(JavaClassPath);
        DebugHelper::LogFormat(
            "QUENDRA 调用sdk方法 "
            "JavaClassPath:{0},this.gameObject.name:{1}，cls_CallbackCenter：{2}",
            JavaClassPath, objectName, cls.ToString());
        answer = cls.CallStatic("callSdkInfo", method, param, objectName);
    } catch (const std::exception& e) {
        DebugHelper::LogError(std::string("SDK调用错误: ") + engine::OutsideText(e.what()));
    } catch (...) {
        DebugHelper::LogError(std::string("SDK调用错误: ") + "unknown failure");
    }
    DebugHelper::LogFormat("QUENDRA  method:{0},param:{1} 调用返回-:{2}", method,
                           engine::OutsideText(paramText),
                           engine::OutsideText(answer.value_or("")));
    return answer;
}

void SdkManager::sdkCallBack(const std::string& param) {
    DebugHelper::Log("QUENDRA  收到SDK回调 param:" + engine::OutsideText(param) + " ");
    MsgManager::Publish(SdkCallbackMsg(param));
}

ENGINE_REGISTER_COMPONENT(SdkManager)
