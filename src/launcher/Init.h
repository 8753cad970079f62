// Init: the boot object of the first scene. It survives scene loads; before its first frame it
// reads the channel-id file and the built-in Config, fills BaseInfo and hands over to the boot
// flow (update check, loading screen, public download, hot-update code, entry object). It also
// answers the bus (notices, download progress, SDK messages) and the hosting web page.
//
//   Scene: {"name": "Init", "components": [{"type": "Init", "fields": {"root": {"ref": "..."}}}]}
//   engine::SendMessage("Init", "ReceiveJsInfo", R"({"WebGLUrl": "https://host/?agent=7"})");
//
// The operations live in three sources:
//   Init.cpp     creation, start, LoadConfig, InitSysInfo, the per-frame call, destruction
//   InitBoot.cpp the hand-over to the boot flow, OnStart, the bus handlers, the code loading
//   InitWeb.cpp  the web start step, ReceiveJsInfo, ResetScreen, DoPublish, RegexUrl
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "engine/scene/Component.h"
#include "engine/tasks/Task.h"

struct NoticeMsg;
struct LoadMsg;
struct SdkCallbackMsg;

namespace engine {
class SceneObject;
}

class Init : public engine::Component {
public:
    Init();

    // Serialized: the UI root, with the children "root_loading" and "root_tips".
    engine::SceneObject* root = nullptr;

    // Web page bridge; the page calls both by name on the boot object.
    void ReceiveJsInfo(const std::string& jsInfo);
    void ResetScreen(const std::string& jsInfo);
    // Publishes an orientation request (code 10001 when `bLand`, else 10002) as an
    // SdkCallbackMsg; without `jsInfo` an object with the current screen is made.
    void DoPublish(bool bLand, std::optional<nlohmann::ordered_json> jsInfo);

    // Field: root (a reference to an object of the same template).
    void ReadFields(const engine::FieldReader& fields) override;

protected:
    void Awake() override;
    void Start() override;
    void Update() override;
    void OnDestroy() override;

private:
    friend struct InitTestAccess;

    // Start-up configuration and client information (Init.cpp).
    engine::Task<void> LoadConfig();
    void InitSysInfo(const std::string& oCfgInfo);

    // Boot flow (InitBoot.cpp).
    void HandOver();  // last step of InitSysInfo: subscriptions, package manager, OnStart
    engine::Task<void> OnStart();
    void MsgNotice(const NoticeMsg& noticeMsg);
    void MsgLoading(const LoadMsg& loadMsg);
    void SdkChatCallback(const SdkCallbackMsg& sdkCallbackMsg);
    void OnDownloadComplete(bool isOn);
    engine::Task<void> RunCode();
    engine::Task<void> LoadCodes();
    void OnEntryProgress(float progress);
    void OnEntryLoaded(engine::SceneObject* obj);

    // Web page bridge (InitWeb.cpp).
    void WebStartStep();  // end of the start, after LoadConfig has returned
    static std::string RegexUrl(const std::string& oUrl, const std::string& param);
};

// The channel-id cleaning of the start-up, on UTF-8 text: removes every U+FEFF, every blank,
// every CR LF pair and every "?", trims asterisks, blanks, apostrophes and double quotes from
// both ends, then removes every control or format character ([\p{Cc}\p{Cf}]). Bytes that are not
// valid UTF-8 are kept as they are.
std::string CleanChannelId(std::string_view text);

// `bytes` as UTF-8 text: each invalid sequence becomes U+FFFD (as a text decoding does).
std::string ToUtf8Text(std::string_view bytes);
