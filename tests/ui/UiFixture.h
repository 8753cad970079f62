// Fixture for UI tests: an empty scene, the clock at 0, no tweens, the demo app folder, the log
// captured in memory and the client information of a plain (not visitor, not approved) build.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>
#include <filesystem>
#include <memory>
#include <string>

#include "TempDir.h"
#include "core/BaseInfo.h"
#include "core/DebugHelper.h"
#include "engine/app/Application.h"
#include "engine/app/Resources.h"
#include "engine/log/Log.h"
#include "engine/loop/FrameLoop.h"
#include "engine/render/TerminalView.h"
#include "engine/scene/SceneObject.h"
#include "engine/scene/Template.h"
#include "engine/tween/Tween.h"

class UiTest : public ::testing::Test {
protected:
    void SetUp() override {
        engine::TerminalView::Uninstall();
        engine::SceneObject::ClearAll();
        engine::Tween::KillAll();
        engine::FrameLoop::Instance().ResetClock();
        engine::Log::SetStderr(false);
        engine::Log::SetEnabled(true);
        DebugHelper::IsDebug = true;
        sink_ = engine::Log::AddMemorySink();
        engine::Application::Configure(
            {.appDir = LAUNCHER_SOURCE_DIR "/demo/app", .dataDir = (tempDir_ / "data").string()});
        engine::Resources::ClearCache();
        BaseInfo::Visitor(false);
        BaseInfo::IsApproved(false);
        BaseInfo::Version(std::nullopt);
    }

    void TearDown() override {
        engine::TerminalView::Uninstall();
        engine::SceneObject::ClearAll();
        engine::Tween::KillAll();
        engine::Log::RemoveSink(sink_);
        engine::Application::SetUrlOpener("xdg-open");
    }

    // Instantiates a built-in template under `parent`.
    static engine::SceneObject* Create(const std::string& path,
                                       engine::SceneObject* parent = nullptr) {
        auto tpl = engine::Resources::LoadTemplate(path);
        if (!tpl) throw std::runtime_error("no template " + path);
        return engine::Instantiate(*tpl, parent);
    }

    static void Run(double seconds) { engine::FrameLoop::Instance().RunFor(seconds); }

    std::shared_ptr<engine::MemorySink> sink_;
    testsupport::TempDir tempDir_{testsupport::ForTest("ui-test")};
};
