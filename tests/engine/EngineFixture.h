// Fixture for platform-layer tests: empty scene, clock at 0, a memory log, stderr quiet.
#pragma once

#include <gtest/gtest.h>

#include "engine/log/Log.h"
#include "engine/loop/FrameLoop.h"
#include "engine/scene/SceneObject.h"

// Derived fixtures that override SetUp or TearDown must call these versions, or log_ stays null or
// its sink stays registered.
class EngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        engine::Log::SetStderr(false);
        engine::Log::SetEnabled(true);
        log_ = engine::Log::AddMemorySink();
        // Scene and clock are process-wide, so they are reset here as well as in TearDown,
        // whatever ran before.
        engine::SceneObject::ClearAll();
        engine::FrameLoop::Instance().ResetClock();
    }
    void TearDown() override {
        engine::SceneObject::ClearAll();
        engine::FrameLoop::Instance().ResetClock();
        engine::Log::RemoveSink(log_);
    }
    engine::FrameLoop& Loop() { return engine::FrameLoop::Instance(); }
    std::shared_ptr<engine::MemorySink> log_;
};
