// Init: the boot flow. The hand-over at the end of InitSysInfo (bus subscriptions, package
// manager, OnStart), OnStart, the bus handlers MsgNotice, MsgLoading and SdkChatCallback,
// OnDownloadComplete, RunCode, LoadCodes, OnEntryProgress and OnEntryLoaded.
#include <coroutine>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/BaseInfo.h"
#include "core/DebugHelper.h"
#include "core/LoadMsg.h"
#include "core/MsgManager.h"
#include "core/NoticeMsg.h"
#include "core/SdkCallbackMsg.h"
#include "engine/app/Resources.h"
#include "engine/hotcode/HotCode.h"
#include "engine/log/Log.h"
#include "engine/loop/FrameLoop.h"
#include "engine/packages/PackageManager.h"
#include "engine/scene/SceneObject.h"
#include "engine/scene/Template.h"
#include "engine/ui/Rect.h"
#include "launcher/BaseSysTip.h"
#include "launcher/Init.h"
#include "launcher/LoadingMap.h"
#include "launcher/SdkManager.h"
#include "packs/BaseExtend.h"
#include "packs/PackManager.h"

namespace {

constexpr int32_t kDownloadTag = 999;
constexpr const char* kDefaultPackage = "DefaultPackage";
constexpr const char* kLoadingTemplate = "Prefabs/LoadingMap";
constexpr const char* kNoticeTemplate = "Prefabs/BaseUISysTip";
constexpr const char* kAotFolder = "Assets/DefaultPackage/BytesDll/CodeAOT/";
// The core library's metadata image: its location selects the bundle of all metadata images.
constexpr const char* kAotCoreImage = "CoreLib.dll";
constexpr const char* kHotfixCode = "Assets/DefaultPackage/BytesDll/HotfixCode/HotfixBaseCode.dll";
constexpr const char* kHotfixImageName = "HotfixBaseCode.dll";
constexpr const char* kEntryTemplate = "Assets/DefaultPackage/Prefab/Entry.prefab";

// A child of the UI root by name; the boot object's `root` must have it.
engine::SceneObject* UiChild(engine::SceneObject* root, const char* name, const char* operation) {
    if (!root)
        throw std::runtime_error(
            std::string(operation) +
            ": the boot object has no UI root (field \"root\" of Init in the first scene)");
    engine::SceneObject* child = root->FindChild(name);
    if (!child)
        throw std::runtime_error(std::string(operation) + ": the UI root \"" + root->Name() +
                                 "\" has no child \"" + name + "\"; add it to the first scene");
    return child;
}

std::shared_ptr<const engine::Template> BuiltinTemplate(const char* path, const char* operation) {
    auto tpl = engine::Resources::LoadTemplate(path);
    if (!tpl)
        throw std::runtime_error(std::string(operation) + ": the built-in template \"" + path +
                                 "\" is missing; expected resources/" + path +
                                 ".prefab in the app folder");
    return tpl;
}

// The background index the update check stored as BaseInfo::Data "skin".
int Skin() {
    const BaseInfo::DataObject& data = BaseInfo::Data();
    auto it = data.find("skin");
    if (it == data.end() || !it->is_number_integer())
        throw std::runtime_error(
            "Init::OnStart(): BaseInfo::Data \"skin\" is " +
            (it == data.end() ? std::string("missing") : it->dump()) +
            ", not a whole number; the update check sets it from the answer's skin");
    return it->get<int>();
}

std::string JoinedPaths(const std::vector<engine::packages::ManifestAsset>& assets) {
    std::string out;
    for (size_t i = 0; i < assets.size(); ++i) {
        if (i) out += "\r\n";
        out += assets[i].location;
    }
    return out;
}

// A required built-in template: present, readable and with `component` on its root.
void RequireTemplate(const char* path, const char* component) {
    auto tpl = BuiltinTemplate(path, "Init::HandOver()");
    for (const auto& c : tpl->Root().value("components", nlohmann::json::array()))
        if (c.is_object() && c.value("type", std::string()) == component) return;
    throw std::runtime_error(std::string("Init::HandOver(): the built-in template \"") + path +
                             "\" has no " + component + " component on its root; fix resources/" +
                             path + ".prefab in the app folder");
}

bool FromBuiltinCopy() {
    return BaseInfo::PlayMode() == engine::packages::PlayMode::Offline;
}

bool NeedsHost() {
    const auto mode = BaseInfo::PlayMode();
    return mode == engine::packages::PlayMode::Host || mode == engine::packages::PlayMode::Web;
}

// What to do about a code image or metadata bundle that did not load.
std::string CodeRemedy() {
    if (FromBuiltinCopy())
        return "the app's built-in copy of DefaultPackage is damaged; reinstall the app";
    // The simulated build is read from the app folder: nothing is downloaded.
    if (BaseInfo::PlayMode() == engine::packages::PlayMode::EditorSimulation)
        return "mend the simulated build of DefaultPackage, then retry";
    return "restart to download the package again";
}

BootStage gStage = BootStage::Starting;

// Suspends for good; destroying the routine that awaits it runs that routine's destructors.
struct Forever {
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<>) const noexcept {}
    void await_resume() const noexcept {}
};

// Holds `alive` for as long as the component that runs this routine exists.
engine::Task<void> HoldWhileAlive(std::shared_ptr<bool> alive) {
    co_await Forever{};
    (void)alive;
}

}  // namespace

BootStage Init::Stage() {
    return gStage;
}

void Init::HandOver() {
    gStage = BootStage::Starting;
    // Checked once here: a notice whose template fails would fail the server request that
    // published it, and the update check would send it again every 2 seconds.
    RequireTemplate(kLoadingTemplate, "LoadingMap");
    RequireTemplate(kNoticeTemplate, "BaseSysTip");
    MsgManager::Subscribe<NoticeMsg>({this, &Init::MsgNotice});
    MsgManager::Subscribe<LoadMsg>({this, &Init::MsgLoading});
    MsgManager::Subscribe<SdkCallbackMsg>({this, &Init::SdkChatCallback});
    engine::packages::PackageManager::Initialize();
    // Callbacks kept by PackManager or a dialog reach this object only while it exists.
    auto alive = std::make_shared<bool>(true);
    StartRoutine(HoldWhileAlive(alive));
    alive_ = alive;
    StartRoutine(OnStart());
}

engine::Task<void> Init::OnStart() {
    SdkManager::Ins->CallSdkInfo(33, "");

    // A false answer ends start-up here; a notice, where the check published one, is the only UI.
    std::vector<std::optional<std::string>> checkNames{std::string(kDefaultPackage),
                                                       std::string("CommonGamePanel")};
    gStage = BootStage::Starting;
    const int notices = noticeCount_;
    if (!co_await PackManager::Ins()->RequestCheckUpdate(std::move(checkNames))) {
        if (noticeCount_ != notices) {
            gStage = BootStage::Stopped;
            co_return;
        }
        StartupFailed(
            "The update server's answer holds no data (\"data\" is null or missing), so start-up "
            "cannot go on. Try again later.",
            &Init::OnStart);
        co_return;
    }
    DebugHelper::Log("check update is Ok!");

    // The loading screen fills root_loading.
    auto tpl = BuiltinTemplate(kLoadingTemplate, "Init::OnStart()");
    engine::SceneObject* parent = UiChild(root, "root_loading", "Init::OnStart()");
    engine::SceneObject* screen = engine::Instantiate(*tpl, parent, {0, 0, 0}, {0, 0, 0});
    auto* rect = screen->GetComponent<engine::Rect>();
    auto* map = screen->GetComponent<LoadingMap>();
    if (!rect || !map)
        throw std::runtime_error(std::string("Init::OnStart(): the template \"") +
                                 kLoadingTemplate + "\" has no " + (rect ? "LoadingMap" : "Rect") +
                                 " component on its root");
    screen->localScale = {1, 1, 1};
    rect->FillParent();
    rect->pivot = {0.5f, 0.5f};

    map->SetStateTxt("The initial launch may take longer,please wait patiently.");
    map->FadeProgress(0.3f, 36, nullptr);
    DebugHelper::Log(">>>>>>> Init PackageManager...");
    map->SetObjSet(true);
    map->SetBG(Skin());
    if (BaseInfo::IsApproved()) map->SetStateTxt("Check Update.");
    BaseInfo::Data()["is3DLobby"] = false;
    co_await DownloadPublic();
}

engine::Task<void> Init::DownloadPublic() {
    gStage = BootStage::Starting;
    // The callback outlives this flow inside PackManager.
    auto onComplete = [this, guard = alive_](bool isOn) {
        if (!guard.expired()) OnDownloadComplete(isOn);
    };
    std::vector<std::string> downloadNames{kDefaultPackage};
    bool queued = false;
    bool failed = false;
    std::string failure;
    try {
        queued = co_await PackManager::Ins()->CheckUpdateDown(kDownloadTag, std::move(onComplete),
                                                              std::move(downloadNames));
    } catch (const std::exception& e) {
        failed = true;
        failure = e.what();
    }
    if (failed) {
        // The package manager's final error is generic ("no manifest"); the cause is the first
        // step that failed.
        std::string cause = PackManager::Ins()->PrepareError();
        if (cause.empty()) cause = failure;
        if (NeedsHost() && PackManager::Ins()->hostUrl.value_or("").empty())
            cause =
                "the update answer names no hot-update host (its \"path\" is missing or "
                "empty); " +
                cause;
        StartupFailed("The game's files could not be prepared (" + cause +
                          "). Check the network connection and retry; if it keeps failing, the "
                          "update host has a fault.",
                      &Init::DownloadPublic);
        co_return;
    }
    if (queued) {
        if (LoadingMap::Ins) {
            LoadingMap::Ins->SetStateTxt("Downloading public resources.");
            // The download bar takes over from the first tween, which would otherwise write over
            // each progress value in the same frame: the bar goes to 0.3 at once and then moves
            // with the download.
            if (BaseInfo::IsApproved()) LoadingMap::Ins->FadeProgress(0.3f, 0, nullptr);
        }
        PackManager::Ins()->StartUpdate(true);
    }
}

void Init::MsgLoading(const LoadMsg& loadMsg) {
    if (loadMsg.Tag != kDownloadTag || !BaseInfo::IsApproved() || !LoadingMap::Ins) return;
    LoadingMap::Ins->SetStateTxt("Downloading public resources.");
    LoadingMap::Ins->UpdateProgress(loadMsg.Progress * 0.4f + 0.3f);
}

BaseSysTip* Init::NewDialog(const char* operation) {
    auto tpl = BuiltinTemplate(kNoticeTemplate, operation);
    engine::SceneObject* dialog = engine::Instantiate(*tpl, UiChild(root, "root_tips", operation));
    auto* tip = dialog->GetComponent<BaseSysTip>();
    if (!tip)
        throw std::runtime_error(std::string(operation) + ": the template \"" + kNoticeTemplate +
                                 "\" has no BaseSysTip component on its root");
    return tip;
}

void Init::MsgNotice(const NoticeMsg& noticeMsg) {
    ++noticeCount_;
    DebugHelper::LogError(engine::OutsideText(noticeMsg.Msg.value_or("")));
    NewDialog("Init::MsgNotice()")
        ->Set(noticeMsg.Msg.value_or(""), BaseInfo::ForceUpdateUrl().value_or(""),
              BaseInfo::ForceIsUpdate());
}

void Init::StartupFailed(const std::string& text, engine::Task<void> (Init::*retry)()) {
    gStage = BootStage::Failed;
    DebugHelper::LogError(engine::OutsideText(text));  // the cause may carry a server's text
    BaseSysTip* tip = NewDialog("Init::StartupFailed()");
    tip->Set(text, "", false);
    if (!retry) return;
    (void)tip->SetRetry([this, retry, guard = alive_] {
        if (guard.expired()) return;
        gStage = BootStage::Starting;
        StartRoutine((this->*retry)());
    });
}

void Init::SdkChatCallback(const SdkCallbackMsg&) {}

void Init::OnDownloadComplete(bool isOn) {
    DebugHelper::Log("complate 1001");
    PackManager::Ins()->StopUpdate(false);
    // False also means "nothing to fetch"; only a failed batch leaves a download error.
    const std::string& failure = PackManager::Ins()->DownloadError();
    if (!isOn && !failure.empty()) {
        // A refused host manifest leaves the installed one active; when its files cannot be
        // fetched either, the refusal is the first cause.
        const std::string& refused = PackManager::Ins()->PrepareError();
        StartupFailed("The game's files could not be downloaded (" + failure +
                          (refused.empty() ? "" : "; " + refused) +
                          "). The files that arrived are kept: check the network connection and "
                          "the free space, then retry.",
                      &Init::DownloadPublic);
        return;
    }
    StartRoutine(RunCode());
}

engine::Task<void> Init::RunCode() {
    std::exception_ptr failure;
    std::string what;
    try {
        co_await LoadCodes();
    } catch (const std::exception& e) {
        failure = std::current_exception();
        what = e.what();
    }
    if (!failure) co_return;
    // The built-in copy does not change by trying again.
    StartupFailed("The game code could not be loaded (" + what + ").",
                  FromBuiltinCopy() ? nullptr : &Init::DownloadPublic);
    std::rethrow_exception(failure);  // reported as an unhandled failure, as before
}

engine::Task<void> Init::LoadCodes() {
    DebugHelper::Log("******************** start loading codes...");
    if (BaseInfo::IsApproved() && LoadingMap::Ins) {
        LoadingMap::Ins->SetStateTxt("Loading game.");
        LoadingMap::Ins->FadeProgress(0.9f, 2, nullptr);
    }

    auto package = engine::packages::PackageManager::TryGetPackage(kDefaultPackage);
    if (package) {
        const auto assets = package->GetAllAssetInfos();
        DebugHelper::LogFormat("all AssetList start   {0}", assets.size());
        DebugHelper::Log(JoinedPaths(assets));
        DebugHelper::Log("all AssetList end");
    } else {
        DebugHelper::LogError("DefaultPackage is not found");
    }
    DebugHelper::Log(">>>>>>> loading aot start");
    if (!package)
        throw std::runtime_error(
            "Init::LoadCodes(): there is no package DefaultPackage, so no code can be loaded; its "
            "preparation failed (see the log above)");

    // Metadata images first. The package manager hands out assets only from bundles that passed the
    // verified manifest's SHA-256 and CRC32; a bundle that fails gives a failed handle and no
    // bytes.
    const std::string aotLocation = std::string(kAotFolder) + kAotCoreImage;
    auto aot = package->LoadAllAssetsAsync(aotLocation, 0);
    if (!aot->IsDone()) {
        // Named: g++ 12 destroys an owning lambda temporary twice inside a co_await expression.
        auto wait = engine::WaitUntil([aot] { return aot->IsDone(); });
        co_await wait;
    }
    if (aot->Status() != engine::packages::OperationStatus::Succeeded)
        throw std::runtime_error("Init::LoadCodes(): the metadata images (bundle of " +
                                 aotLocation + ") did not load: " + aot->LastError() +
                                 "; no code was loaded; " + CodeRemedy());
    const auto& images = aot->AllAssetObjects();
    DebugHelper::LogFormat("AOT Count:{0}", images.size());
    for (const auto& image : images) {
        if (image.kind != engine::AssetKind::Text || !image.text)
            throw std::runtime_error("Init::LoadCodes(): the metadata image " + image.location +
                                     " is a " + std::string(engine::AssetKindName(image.kind)) +
                                     " asset, not raw bytes");
        co_await engine::HotCode::Prepare(image.text->Bytes(), image.location);
        (void)engine::HotCode::LoadMetadataImage(image.text->Bytes(),
                                                 engine::MetadataMode::SuperSet, image.location);
    }
    aot->Release();
    DebugHelper::Log("load AOT dll is successed");

    // The code image; its component types are registered once it is loaded.
    DebugHelper::Log(">>>>>>> load hotfix code Start");
    auto code = package->LoadAssetAsync(kHotfixCode, engine::AssetKind::Text, 0);
    co_await BaseExtend::ToTask(code, nullptr, engine::LoopStep::Update, {});
    auto codeText = code->AssetText();
    if (!codeText)
        throw std::runtime_error(std::string("Init::LoadCodes(): the code image ") + kHotfixCode +
                                 " did not load: " + code->LastError() + "; no code was loaded; " +
                                 CodeRemedy());
    co_await engine::HotCode::Prepare(codeText->Bytes(), kHotfixImageName);
    engine::HotCode::LoadCodeImage(codeText->Bytes(), kHotfixImageName);
    code->Release();

    // The entry object starts the game code.
    const bool loaded = co_await BaseExtend::LoadGameObject(
        package, kEntryTemplate, [this](float p) { OnEntryProgress(p); },
        [this](engine::SceneObject* obj) { OnEntryLoaded(obj); });
    DebugHelper::LogFormat("load  {0}", loaded ? "True" : "False");
    DebugHelper::Log("******************** end loading codes...");
    BaseInfo::CvtString();
}

void Init::OnEntryProgress(float) {}

void Init::OnEntryLoaded(engine::SceneObject* obj) {
    if (!obj)
        throw std::runtime_error(std::string("Init::OnEntryLoaded(): the entry object ") +
                                 kEntryTemplate +
                                 " did not load (see the log above); the game cannot start");
    DebugHelper::Log(obj->Name() + " done >>>> enter game !");
    gStage = BootStage::Entered;
}
