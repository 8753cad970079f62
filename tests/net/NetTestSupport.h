// Shared set-up of the network tests: the test deployment's cipher settings (installed before
// any test runs, so BaseNetTool's static set-up reads them), a devserver with the same settings,
// and a helper that drives the frame loop until a task completes.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "DevServerProcess.h"
#include "engine/app/Application.h"
#include "engine/log/Log.h"
#include "engine/loop/FrameLoop.h"
#include "engine/tasks/Task.h"

namespace nettest {

inline const std::string kKey = "TestKey123456789";
inline const std::string kIV = "TestIV9876543210";

inline const bool kSettingsInstalled = [] {
    engine::Application::SetSetting("aesKey", kKey);
    engine::Application::SetSetting("aesIV", kIV);
    return true;
}();

// A player.json with the test cipher settings, for the devserver.
inline std::string SettingsFile() {
    static const std::string path = [] {
        auto p = std::filesystem::temp_directory_path() /
                 ("net-test-player-" + std::to_string(getpid()) + ".json");
        std::ofstream(p) << R"({"aesKey":")" << kKey << R"(","aesIV":")" << kIV << R"("})";
        return p.string();
    }();
    return path;
}

inline std::vector<std::string> ServerArgs(std::vector<std::string> extra) {
    std::vector<std::string> args = {"--settings", SettingsFile()};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}

// Runs the frame loop on its virtual clock until `task` completes (at most `seconds` of loop
// time) and returns it for Result().
template <class T>
engine::Task<T>& Drive(engine::Task<T>& task, double seconds = 60) {
    engine::FrameLoop::Instance().RunUntil([&] { return task.IsCompleted(); }, seconds);
    EXPECT_TRUE(task.IsCompleted()) << "the task did not complete";
    return task;
}

// The failure message of a faulted task ("" when it did not fault).
template <class T>
std::string FailureOf(engine::Task<T>& task) {
    if (!task.IsFaulted()) return "";
    return engine::DescribeException(task.Error());
}

// Captures the log (stderr off) for one test.
class LogCapture {
public:
    LogCapture() {
        engine::Log::SetStderr(false);
        sink_ = engine::Log::AddMemorySink();
    }
    ~LogCapture() { engine::Log::RemoveSink(sink_); }
    engine::MemorySink& operator*() { return *sink_; }
    engine::MemorySink* operator->() { return sink_.get(); }

private:
    std::shared_ptr<engine::MemorySink> sink_;
};

}  // namespace nettest
