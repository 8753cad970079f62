// The boot object's bus handlers on the virtual clock: the library in this process, started on
// Android against the devserver (a central server without packages, so start-up stops after
// the loading screen exists, with a notice that says why), then notices, progress and SDK
// messages published by the test.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "BootFixture.h"
#include "TempDir.h"
#include "core/BaseInfo.h"
#include "core/DebugHelper.h"
#include "core/Errors.h"
#include "core/LoadMsg.h"
#include "core/MsgManager.h"
#include "core/NoticeMsg.h"
#include "core/SdkCallbackMsg.h"
#include "engine/app/Application.h"
#include "engine/app/Preferences.h"
#include "engine/app/Resources.h"
#include "engine/log/Log.h"
#include "engine/loop/FrameLoop.h"
#include "engine/packages/PackageManager.h"
#include "engine/scene/SceneObject.h"
#include "engine/ui/Button.h"
#include "engine/ui/Rect.h"
#include "engine/ui/Text.h"
#include "launcher/BaseSysTip.h"
#include "launcher/Init.h"
#include "launcher/LoadingMap.h"
#include "launcher/SdkManager.h"

namespace fs = std::filesystem;

// Handlers equal to the ones the boot object subscribes (the bus compares object and method).
struct InitTestAccess {
    static MsgHandler<NoticeMsg> Notice(Init* i) { return {i, &Init::MsgNotice}; }
    static MsgHandler<LoadMsg> Loading(Init* i) { return {i, &Init::MsgLoading}; }
    static MsgHandler<SdkCallbackMsg> Sdk(Init* i) { return {i, &Init::SdkChatCallback}; }
};

namespace {

// The boot object in this process on Android, against a devserver started with `serverArgs`.
class InProcessBoot : public ::testing::Test {
protected:
    void StartBoot(const std::string& name, std::vector<std::string> serverArgs) {
        dir_.emplace(name);
        fs::copy(fs::path(LAUNCHER_SOURCE_DIR) / "demo" / "app", *dir_ / "app",
                 fs::copy_options::recursive);
        serverArgs.insert(serverArgs.begin(),
                          {"--settings", (*dir_ / "app" / "player.json").string()});
        server_ = std::make_unique<DevServerProcess>(serverArgs);
        const fs::path config = *dir_ / "app" / "resources" / "Config.json";
        auto cfg = nlohmann::ordered_json::parse(boottest::ReadFile(config));
        cfg["centerUrl"] = server_->Url() + "/";
        boottest::WriteFile(config, cfg.dump());

        engine::Application::Configure({.appDir = (*dir_ / "app").string(),
                                        .dataDir = (*dir_ / "data").string(),
                                        .platform = engine::RuntimePlatform::Android});
        engine::Preferences::Open((*dir_ / "data").string());
        engine::Resources::ClearCache();
        engine::Log::SetStderr(false);
        sink_ = engine::Log::AddMemorySink();
        engine::SceneObject::ClearAll();
        engine::FrameLoop::Instance().ResetClock();

        // The first scene, with the UI root outside the boot object so it outlives it.
        engine::SceneObject::Create("SdkManager")->AddComponent<SdkManager>();
        ui_ = engine::SceneObject::Create("UI");
        ui_->AddComponent<engine::Rect>()->sizeDelta = {1920, 1080};
        for (const char* child : {"root_loading", "root_tips"})
            engine::SceneObject::Create(child, ui_)->AddComponent<engine::Rect>()->FillParent();
        boot_ = engine::SceneObject::Create("Init");
        init_ = boot_->AddComponent<Init>();
        init_->root = ui_;
    }

    // Frames (each with the boot object's call of PackManager::Update) until start-up fails.
    bool RunUntilFailed() {
        return engine::FrameLoop::Instance().RunUntil(
            [&] { return Init::Stage() == BootStage::Failed; }, 60);
    }

    void TearDown() override {
        engine::SceneObject::ClearAll();
        engine::FrameLoop::Instance().RunFrames(1);
        engine::packages::PackageManager::Destroy();
        engine::Log::RemoveSink(sink_);
        server_.reset();
        dir_.reset();
    }

    size_t Dialogs() const { return ui_->FindChild("root_tips")->ChildCount(); }
    BaseSysTip* LastDialog() const {
        engine::SceneObject* tips = ui_->FindChild("root_tips");
        return tips->ChildCount() ? tips->Child(tips->ChildCount() - 1)->GetComponent<BaseSysTip>()
                                  : nullptr;
    }

    std::optional<testsupport::TempDir> dir_;
    std::unique_ptr<DevServerProcess> server_;
    std::shared_ptr<engine::MemorySink> sink_;
    engine::SceneObject* ui_ = nullptr;
    engine::SceneObject* boot_ = nullptr;
    Init* init_ = nullptr;
};

class BootBus : public InProcessBoot {
protected:
    void SetUp() override {
        // Approved, but the host has no packages: the preparation fails after the screen exists.
        StartBoot("boot-bus", {"--guide", "true", "--skin", "0"});
        ASSERT_TRUE(RunUntilFailed()) << "start-up did not stop";
        EXPECT_TRUE(sink_->Unhandled().empty());
        ASSERT_NE(LoadingMap::Ins, nullptr);
        ASSERT_TRUE(BaseInfo::IsApproved());
    }

    engine::SceneObject* Screen() const { return LoadingMap::Ins->Object(); }
    std::string Percent() const {
        return Screen()->FindChild("Bar/Percent")->GetComponent<engine::Text>()->GetText();
    }
    std::string Status() const {
        return Screen()->FindChild("Message")->GetComponent<engine::Text>()->GetText();
    }
    // Whether the bus still holds the boot object's handler of T: removing it while T is being
    // published fails that delivery (the bus's walk rule).
    template <class T>
    bool StillSubscribed(MsgHandler<T> handler, const T& message) {
        MsgHandler<T> remover([handler](const T&) { MsgManager::Unsubscribe<T>(handler); });
        MsgManager::Subscribe<T>(remover);
        bool disturbed = false;
        try {
            MsgManager::Publish(message);
        } catch (const InvalidOperationError&) {
            disturbed = true;
        }
        MsgManager::Unsubscribe<T>(remover);
        return disturbed;
    }
};

}  // namespace

// The host has no version file: the notice names the step and the host's answer, the last log
// line says the same, and a retry runs the preparation again (here failing the same way).
TEST_F(BootBus, StartUpStopsWhereThePreparationFailsWithANoticeThatNamesTheCause) {
    EXPECT_TRUE(sink_->Contains("check update is Ok!"));
    EXPECT_EQ(sink_->Count(">>>>>>> Init PackageManager..."), 1u);
    EXPECT_EQ(Status(), "Check Update.");
    EXPECT_EQ(BaseInfo::Data()["is3DLobby"], false);
    EXPECT_FALSE(sink_->Contains("complate 1001"));

    ASSERT_EQ(Dialogs(), 1u);
    BaseSysTip* tip = LastDialog();
    const std::string text = tip->TxtContent->GetText();
    const std::string cause = "DefaultPackage: its version could not be read: ";
    EXPECT_NE(text.find("The game's files could not be prepared (" + cause), std::string::npos)
        << text;
    EXPECT_NE(text.find("HTTP 404"), std::string::npos) << text;
    EXPECT_FALSE(tip->BtnConfirm->Object()->ActiveSelf());
    ASSERT_NE(tip->BtnRetry, nullptr);
    EXPECT_TRUE(tip->BtnRetry->Object()->ActiveSelf());
    EXPECT_EQ(sink_->Texts().back(), text) << "the last log line names the cause";

    const size_t versionTries = sink_->Count(">>>>>>> Version is empty ！");
    sink_->Clear();
    ASSERT_TRUE(tip->BtnRetry->Press());
    EXPECT_EQ(Init::Stage(), BootStage::Starting);
    auto& loop = engine::FrameLoop::Instance();
    ASSERT_TRUE(loop.RunUntil([&] { return Init::Stage() == BootStage::Failed; }, 30));
    EXPECT_EQ(sink_->Count(">>>>>>> Version is empty ！"), versionTries) << "prepared once more";
    ASSERT_EQ(Dialogs(), 1u) << "the pressed dialog went, the new failure has its own";
    EXPECT_EQ(LastDialog()->TxtContent->GetText(), text);
    EXPECT_TRUE(sink_->Unhandled().empty());
}

TEST_F(BootBus, ProgressMovesTheBarOnlyForTag999WhileApproved) {
    struct Case {
        bool approved;
        int32_t tag;
        float progress;
        std::string percent;  // after the message; "" = unchanged
    };
    const Case cases[] = {
        {true, 999, 0.5f, "50.00%"},  // 0.5 * 0.4 + 0.3
        {true, 999, 1.0f, "70.00%"},
        {true, 998, 0.25f, ""},
        {false, 999, 0.25f, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "approved " << c.approved << " tag " << c.tag << " " << c.progress);
        BaseInfo::IsApproved(c.approved);
        LoadingMap::Ins->SetStateTxt("before");
        const std::string before = Percent();
        MsgManager::Publish(LoadMsg(c.tag, c.progress));
        EXPECT_EQ(Percent(), c.percent.empty() ? before : c.percent);
        EXPECT_EQ(Status(), c.percent.empty() ? "before" : "Downloading public resources.");
    }
}

TEST_F(BootBus, EveryNoticeOpensItsOwnDialogWithTheLinkOnlyDuringAForcedUpdate) {
    BaseInfo::ForceUpdateUrl("https://example.com/app");
    BaseInfo::ForceIsUpdate(false);
    const size_t before = Dialogs();  // the failed start-up's
    MsgManager::Publish(NoticeMsg(3, std::string("first"), nullptr));
    BaseInfo::ForceIsUpdate(true);
    MsgManager::Publish(NoticeMsg(-110, std::string("second"), nullptr));
    ASSERT_EQ(Dialogs(), before + 2);
    auto* first = ui_->FindChild("root_tips")->Child(before)->GetComponent<BaseSysTip>();
    auto* second = ui_->FindChild("root_tips")->Child(before + 1)->GetComponent<BaseSysTip>();
    EXPECT_FALSE(first->BtnRetry->Object()->ActiveSelf()) << "a server's notice offers no retry";
    EXPECT_EQ(first->TxtContent->GetText(), "first");
    EXPECT_FALSE(first->BtnConfirm->Object()->ActiveSelf());
    EXPECT_EQ(second->TxtContent->GetText(), "second");
    EXPECT_TRUE(second->BtnConfirm->Object()->ActiveSelf());
    EXPECT_EQ(sink_->Count("second"), 1u) << "the notice is logged at error level";
}

TEST_F(BootBus, DestroyedBootObjectReceivesNoNoticeProgressOrSdkMessage) {
    MsgManager::Publish(LoadMsg(999, 0.5f));
    ASSERT_EQ(Status(), "Downloading public resources.");
    const size_t dialogs = Dialogs();
    // The probe sees a live subscription (it removes it; subscribe it again).
    ASSERT_TRUE(StillSubscribed(InitTestAccess::Sdk(init_), SdkCallbackMsg("x")));
    MsgManager::Subscribe<SdkCallbackMsg>(InitTestAccess::Sdk(init_));

    Init* dead = init_;
    engine::SceneObject::Destroy(boot_);
    engine::FrameLoop::Instance().RunFrames(1);
    LoadingMap::Ins->SetStateTxt(
        "after");  // the screen lives under the UI root, not the boot object

    MsgManager::Publish(LoadMsg(999, 1.0f));
    MsgManager::Publish(NoticeMsg(3, std::string("after"), nullptr));
    MsgManager::Publish(SdkCallbackMsg(R"({"code": 10001})"));
    EXPECT_EQ(Status(), "after");
    EXPECT_EQ(Dialogs(), dialogs);
    EXPECT_FALSE(
        StillSubscribed(InitTestAccess::Notice(dead), NoticeMsg(1, std::string("x"), nullptr)));
    EXPECT_FALSE(StillSubscribed(InitTestAccess::Loading(dead), LoadMsg(1, 0)));
    EXPECT_FALSE(StillSubscribed(InitTestAccess::Sdk(dead), SdkCallbackMsg("x")));
}

namespace {

// The code bundle's transfer breaks after 32 KiB on every try, so the download fails with a part
// of the file kept; the retry, once the host is well, resumes it and fetches nothing else.
class BootRetry : public InProcessBoot {
protected:
    void SetUp() override {
        const auto& packs = boottest::DemoPackages::Get();
        file_ = packs.BundleFile("host", "code_HotfixBaseCode_dll");
        StartBoot("boot-retry",
                  {"--guide", "true", "--skin", "0", "--packages", (packs.root / "host").string(),
                   "--version", boottest::DemoPackages::kVersion, "--packs",
                   std::string("DefaultPackage:") + boottest::DemoPackages::kVersion,
                   "--host-fault", file_ + ":close:32768"});
    }
    std::vector<std::string> BundleRequests() const {
        std::vector<std::string> out;
        for (const auto& r : server_->GetJson("/_debug/host/requests")) {
            const std::string path = r["path"];
            if (path.ends_with(".bundle"))
                out.push_back(path.substr(path.rfind('/') + 1) + " " +
                              r["range"].get<std::string>());
        }
        return out;
    }
    std::string file_;
};

TEST_F(BootRetry, RetryDownloadsWhatIsMissingResumingThePartialFileThenLoadsTheCode) {
    ASSERT_TRUE(RunUntilFailed()) << ::testing::PrintToString(sink_->Texts());
    EXPECT_FALSE(sink_->Contains("下载完成"));
    EXPECT_FALSE(sink_->Contains("******************** start loading codes..."));
    ASSERT_EQ(Dialogs(), 1u);
    BaseSysTip* tip = LastDialog();
    const std::string text = tip->TxtContent->GetText();
    EXPECT_EQ(text.rfind("The game's files could not be downloaded (DefaultPackage: "
                         "Downloader::BeginDownload(): " +
                             file_ + " failed after 4 tries: ",
                         0),
              0u)
        << text;
    ASSERT_TRUE(tip->BtnRetry->Object()->ActiveSelf());

    ASSERT_EQ(server_
                  ->Http("POST", "/_debug/host/faults",
                         nlohmann::json{{"file", file_}, {"mode", "none"}}.dump())
                  .status,
              200);
    server_->Http("DELETE", "/_debug/host/requests");
    ASSERT_TRUE(tip->BtnRetry->Press());
    ASSERT_TRUE(engine::FrameLoop::Instance().RunUntil(
        [&] {
            return sink_->Contains("******************** start loading codes...") ||
                   Init::Stage() == BootStage::Failed;
        },
        60))
        << ::testing::PrintToString(sink_->Texts());
    EXPECT_NE(Init::Stage(), BootStage::Failed) << ::testing::PrintToString(sink_->Texts());
    EXPECT_EQ(sink_->Count("下载完成"), 1u);
    EXPECT_EQ(sink_->Count("complate 1001"), 2u);
    // Four tries of 32 KiB each arrived before; the retry asks only for the rest of that file.
    EXPECT_EQ(BundleRequests(), std::vector<std::string>{file_ + " bytes=131072-"});
    EXPECT_EQ(Dialogs(), 0u) << "the pressed dialog went";
}

}  // namespace
