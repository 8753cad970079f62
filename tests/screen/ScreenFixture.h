// Fixture of the screen-adaptation tests: an empty scene on a fresh virtual clock, the screen at
// its start-up state, the design-resolution state at its initial values, no preferences, and
// the log captured.
#pragma once

#include <string>
#include <vector>

#include "core/LogCapture.h"
#include "core/MsgManager.h"
#include "core/SdkCallbackMsg.h"
#include "engine/app/Preferences.h"
#include "engine/loop/FrameLoop.h"
#include "engine/scene/SceneObject.h"
#include "engine/screen/Screen.h"
#include "screen/MAdapTool.h"

class ScreenTest : public LogCaptureTest {
protected:
    void SetUp() override {
        LogCaptureTest::SetUp();
        engine::SceneObject::ClearAll();
        engine::FrameLoop::Instance().ResetClock();
        engine::Screen::Reset();
        engine::Preferences::DeleteAll();
        MAdapTool::blandscape = true;
        MAdapTool::adaptwidth = MAdapTool::usablewidth = 2340;
        MAdapTool::adaptheight = MAdapTool::usableheight = 1080;
        MAdapTool::maxunusedlen = 0;
        MAdapTool::lastWidth = MAdapTool::lastHeight = 0;
    }
    void TearDown() override {
        engine::SceneObject::ClearAll();
        engine::FrameLoop::Instance().ResetClock();
        LogCaptureTest::TearDown();
    }

    // Entries of the log at error level, in order.
    std::vector<std::string> ErrorTexts() const {
        std::vector<std::string> out;
        for (auto& e : sink_->Entries())
            if (e.level == engine::LogLevel::Error) out.push_back(e.text);
        return out;
    }
};
