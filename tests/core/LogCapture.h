// Fixture for tests of log output: stderr off, both switches on, a memory sink to read.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "core/DebugHelper.h"
#include "engine/log/Log.h"

class LogCaptureTest : public ::testing::Test {
protected:
    void SetUp() override {
        engine::Log::SetStderr(false);
        engine::Log::SetEnabled(true);
        DebugHelper::IsDebug = true;
        sink_ = engine::Log::AddMemorySink();
    }
    void TearDown() override {
        engine::Log::RemoveSink(sink_);
        DebugHelper::IsDebug = true;
        engine::Log::SetEnabled(true);
    }

    std::shared_ptr<engine::MemorySink> sink_;
};
