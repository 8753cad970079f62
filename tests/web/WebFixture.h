// Fixture of the web page bridge tests: the start-up fixture on the web platform, the screen at
// 1920 x 1080, the design-resolution state at its start values, no preferences, and a recorder
// of every SdkCallbackMsg text on the bus.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/MsgManager.h"
#include "core/SdkCallbackMsg.h"
#include "engine/screen/Screen.h"
#include "launcher/Init.h"
#include "launcher/LauncherFixture.h"
#include "screen/MAdapTool.h"

// The bridge's private query reader.
struct InitTestAccess {
    static std::string RegexUrl(const std::string& url, const std::string& param) {
        return Init::RegexUrl(url, param);
    }
};

namespace webtest {

class WebTest : public launchertest::LauncherTest {
protected:
    void SetUp() override {
        LauncherTest::SetUp();
        Configure(engine::RuntimePlatform::WebGLPlayer);
        engine::Preferences::DeleteAll();
        engine::Screen::Reset();
        MAdapTool::blandscape = true;
        MAdapTool::adaptwidth = MAdapTool::usablewidth = 2340;
        MAdapTool::adaptheight = MAdapTool::usableheight = 1080;
        MAdapTool::maxunusedlen = 0;
        MAdapTool::lastWidth = MAdapTool::lastHeight = 0;
        MsgManager::Subscribe<SdkCallbackMsg>(recorder_);
    }
    void TearDown() override {
        MsgManager::Unsubscribe<SdkCallbackMsg>(recorder_);
        LauncherTest::TearDown();
        engine::Screen::Reset();
        engine::Preferences::DeleteAll();
    }

    // A boot object on its own, never started (no frame runs).
    Init* Bridge() { return engine::SceneObject::Create("Init")->AddComponent<Init>(); }

    // The texts published so far, and those that carry `code` (10001, 10002 or 10003).
    std::vector<std::string> Published() const { return published_; }
    std::vector<std::string> PublishedWith(int code) const {
        std::vector<std::string> out;
        for (auto& m : published_)
            if (m.find("\"code\":" + std::to_string(code)) != std::string::npos) out.push_back(m);
        return out;
    }
    std::vector<std::string> Unhandled() const {
        std::vector<std::string> out;
        for (auto& e : sink_->Unhandled()) out.push_back(e.text);
        return out;
    }

    static std::string ReadText(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

    std::vector<std::string> published_;
    MsgHandler<SdkCallbackMsg> recorder_{
        [this](const SdkCallbackMsg& m) { published_.push_back(m.Msg); }};
};

}  // namespace webtest
