// Fixture of the start-up tests: a temporary app folder (Config, cidCfg.txt, player.json with the
// test cipher settings), a memory log sink, and a reset of the process-wide state the start-up
// touches (BaseInfo, the log switches, SdkManager::Ins, the Java side, the scene, the loop).
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "TempDir.h"
#include "core/BaseInfo.h"
#include "core/DebugHelper.h"
#include "engine/app/Application.h"
#include "engine/app/Preferences.h"
#include "engine/app/Resources.h"
#include "engine/java/JavaBridge.h"
#include "engine/log/Log.h"
#include "engine/loop/FrameLoop.h"
#include "engine/scene/SceneObject.h"
#include "launcher/SdkManager.h"

namespace launchertest {

inline const std::string kKey = "TestKey123456789";
inline const std::string kIV = "TestIV9876543210";

// Every BaseInfo field back to none, false or 0, and an empty Data object.
inline void ResetBaseInfo() {
    BaseInfo::Data() = nlohmann::json::object();
    using Setter = void (*)(BaseInfo::Text);
    for (Setter set : std::initializer_list<Setter>{
             &BaseInfo::OsS, &BaseInfo::UrlCenter, &BaseInfo::ForceUpdateUrl,
             &BaseInfo::ForceUpdateContent, &BaseInfo::Version, &BaseInfo::Deviceid, &BaseInfo::Lan,
             &BaseInfo::Channelid, &BaseInfo::Hv, &BaseInfo::Uuid, &BaseInfo::Pkg, &BaseInfo::Fb})
        set(std::nullopt);
    BaseInfo::ForceIsUpdate(false);
    BaseInfo::EnableLog(false);
    BaseInfo::Visitor(false);
    BaseInfo::IsApproved(false);
    BaseInfo::PlayMode(engine::packages::PlayMode::EditorSimulation);
    BaseInfo::Encrypt(0);
}

// A Java side that records every call and answers from a table (none when `answer` is unset).
struct FakeJava {
    std::vector<engine::JavaCall> calls;
    std::optional<std::string> answer;
    bool fail = false;
    void Install() {
        engine::JavaBridge::Install(
            [this](const engine::JavaCall& call) -> std::optional<std::string> {
                calls.push_back(call);
                if (fail) throw engine::JavaError("java.lang.NoSuchMethodError: callSdkInfo");
                return answer;
            });
    }
    // Method codes of the "callSdkInfo" calls, in order.
    std::vector<int32_t> Methods() const {
        std::vector<int32_t> out;
        for (auto& c : calls)
            if (c.method == "callSdkInfo" && !c.args.empty())
                out.push_back(std::get<int32_t>(c.args[0]));
        return out;
    }
};

class LauncherTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(dir_ / "resources");
        std::filesystem::create_directories(dir_ / "streaming");
        // The templates start-up requires (the loading screen, the notice dialog).
        std::filesystem::copy(
            std::filesystem::path(LAUNCHER_SOURCE_DIR) / "demo" / "app" / "resources" / "Prefabs",
            dir_ / "resources" / "Prefabs", std::filesystem::copy_options::recursive);
        std::ofstream(dir_ / "player.json")
            << R"({"identifier": "com.test.app", "version": "2.3.4",)"
            << R"( "aesKey": ")" << kKey << R"(", "aesIV": ")" << kIV << R"("})";
        WriteConfig(
            R"({"enableLog": true, "centerUrl": "http://127.0.0.1:1/", "channelId": "cfgchan",
                        "visitor": true, "Encrypt": 7, "pkg": "com.web.pkg", "version": "9.9.9"})");
        Configure(engine::RuntimePlatform::LinuxPlayer);

        engine::Log::SetStderr(false);
        engine::Log::SetEnabled(true);
        DebugHelper::IsDebug = true;
        sink_ = engine::Log::AddMemorySink();
        ResetBaseInfo();
        SdkManager::Ins = nullptr;
        engine::JavaBridge::Uninstall();
        engine::SceneObject::ClearAll();
        engine::FrameLoop::Instance().ResetClock();
    }

    void TearDown() override {
        engine::SceneObject::ClearAll();
        engine::FrameLoop::Instance().RunFrames(1);  // destroyed objects leave the loop
        engine::JavaBridge::Uninstall();
        SdkManager::Ins = nullptr;
        engine::Log::RemoveSink(sink_);
        engine::Log::SetEnabled(true);
        DebugHelper::IsDebug = true;
        ResetBaseInfo();
        dir_.Empty();
    }

    void Configure(engine::RuntimePlatform platform) {
        engine::Application::Configure(
            {.appDir = dir_.string(), .dataDir = (dir_ / "data").string(), .platform = platform});
        engine::Preferences::Open((dir_ / "data").string());
        engine::Resources::ClearCache();
    }

    void WriteConfig(const std::string& text) {
        std::ofstream(dir_ / "resources" / "Config.json") << text;
    }
    void RemoveConfig() { std::filesystem::remove(dir_ / "resources" / "Config.json"); }
    void WriteChannelFile(const std::string& bytes) {
        std::ofstream(dir_ / "streaming" / "cidCfg.txt", std::ios::binary) << bytes;
    }

    std::vector<std::string> Texts() const { return sink_->Texts(); }
    bool Logged(const std::string& text) const { return sink_->Count(text) > 0; }

    testsupport::TempDir dir_{testsupport::ForTest("launcher-test")};
    std::shared_ptr<engine::MemorySink> sink_;
};

}  // namespace launchertest
