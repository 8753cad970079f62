// Shared set-up of the network tests: the test deployment's cipher settings (installed before
// any test runs, so BaseNetTool's static set-up reads them), a suite fixture with one devserver of
// the same settings, a recorder of the notices, and a helper that drives the frame loop until a
// task completes.
#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <unistd.h>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "DevServerProcess.h"
#include "TempDir.h"
#include "core/MsgManager.h"
#include "core/NoticeMsg.h"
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
        static const testsupport::TempDir dir("net-test");  // removed at the process's exit
        const auto p = dir / "player.json";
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

// One devserver for the suite (started before its first test, stopped after its last); each
// test sets the answer and faults it needs.
class DevServerSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server_ = new DevServerProcess(ServerArgs({})); }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    static std::string Url(const std::string& path) { return server_->Url() + path; }
    // The central server's answer from now on; `fault` overrides the fields of "no fault".
    static void Answer(nlohmann::json answer, nlohmann::json fault = nlohmann::json::object()) {
        nlohmann::json f = {{"mode", "none"}, {"failFirst", 0}, {"delay", 0}};
        if (fault.is_object()) f.update(fault);
        server_->Configure({{"answer", answer}, {"fault", f}});
    }

    static inline DevServerProcess* server_ = nullptr;
};

// The notices (code, text) published while it lives, in order.
class Notices {
public:
    Notices() { MsgManager::Subscribe<NoticeMsg>({this, &Notices::On}); }
    ~Notices() { MsgManager::Unsubscribe<NoticeMsg>({this, &Notices::On}); }
    Notices(const Notices&) = delete;
    Notices& operator=(const Notices&) = delete;

    std::vector<std::pair<int32_t, std::optional<std::string>>> seen;

private:
    void On(const NoticeMsg& m) { seen.emplace_back(m.Code, m.Msg); }
};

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
