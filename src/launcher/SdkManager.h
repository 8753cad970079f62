// SdkManager: the bridge to the app's own Android-side code (the Java class
// "com.vorn.Sdk.SdkBridge"). A component on a scene object of its own in the first scene; the
// object's name is the address the Java side answers to through "sdkCallBack".
//
//   std::optional<std::string> id = SdkManager::Ins->CallSdkInfo(0, "");
//
// CallSdkInfo never throws for a failed query: the failure is logged as "SDK调用错误: " and the
// answer is none. Every report of the Java side goes out unchanged as an SdkCallbackMsg.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "engine/scene/Component.h"

class SdkManager : public engine::Component {
public:
    // The single instance: the bridge component created last; none again once that one is
    // destroyed, so game code never calls through a freed bridge.
    static SdkManager* Ins;

    SdkManager();
    ~SdkManager() override;

    // Asks the Java side's static "callSdkInfo"(method, param, this object's name).
    std::optional<std::string> CallSdkInfo(int32_t method, const std::optional<std::string>& param);
    // Called by name from the Java side: publishes `param` unchanged as an SdkCallbackMsg.
    void sdkCallBack(const std::string& param);

protected:
    void Awake() override;
    void OnDestroy() override;

private:
    std::string JavaClassPath;
};
