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

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "engine/scene/Component.h"
#include "engine/tasks/Task.h"

struct NoticeMsg;
struct LoadMsg;
struct SdkCallbackMsg;
class BaseSysTip;

// How far the boot flow of this launch got; the launcher program reads it to end early and to
// choose its exit status.
enum class BootStage {
    Starting,  // from the hand-over on, also while a retry runs
    Entered,   // the entry object exists: the game code runs
    Stopped,   // the server ended start-up with a notice (an error code or a forced update)
    Failed,    // start-up cannot go on: a notice dialog says why (and offers a retry if one helps)
};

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

    // The boot flow's stage, process-wide: the latest boot object's.
    static BootStage Stage();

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
    // Steps 10 and 11 of OnStart (prepare and queue the public download); a retry runs them
    // again: finished files are kept, partial ones resume.
    engine::Task<void> DownloadPublic();
    // Start-up cannot go on: logs `text` at error level and shows it in a notice dialog, with a
    // retry that runs `retry` when one is given.
    void StartupFailed(const std::string& text, engine::Task<void> (Init::*retry)());
    // A new notice dialog under root_tips.
    BaseSysTip* NewDialog(const char* operation);

    int noticeCount_ = 0;        // notices shown, to tell a server's stop from an empty answer
    std::weak_ptr<bool> alive_;  // expires with this object: callbacks held elsewhere check it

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
