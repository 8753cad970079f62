// The launcher program: command line, start-up failures and exit codes, and real runs of the
// demo app folder (copied, its Config pointed at a devserver or at a closed port).
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "DevServerProcess.h"
#include "ProgramRun.h"
#include "TempDir.h"

namespace {

namespace fs = std::filesystem;

// Runs the launcher as a separate program on a fresh copy of the demo app and judges it by exit
// code, captured output and log file. SetUp makes the copy, SetCenterUrl redirects it, Args builds
// the usual command line and Launch runs it, so changes to the app folder must come before Launch.
// TearDown empties the directory but leaves it usable, which lets one test call the pair again for
// a clean copy.
class LauncherAppTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The environment variable wins over the compiled-in path. It counts as given even when
        // empty, and the program path then becomes "/launcher".
        const char* bin = std::getenv("LAUNCHER_BIN_DIR");
        binDir_ = bin ? bin : LAUNCHER_BINARY_DIR "/bin";
        // Without an overwrite option the copy throws if a target file already exists, so the
        // directory must be emptied before SetUp runs a second time.
        fs::copy(fs::path(LAUNCHER_SOURCE_DIR) / "demo" / "app", dir_ / "app",
                 fs::copy_options::recursive);
    }
    void TearDown() override { dir_.Empty(); }

    ProgramRun Launch(std::vector<std::string> args) const {
        args.insert(args.begin(), binDir_ + "/launcher");
        return RunProgram(std::move(args), dir_ / "out.txt");
    }
    // The usual arguments for the copied app folder.
    std::vector<std::string> Args(std::vector<std::string> extra) const {
        std::vector<std::string> a = {"--app-dir", (dir_ / "app").string(), "--data-dir",
                                      (dir_ / "data").string(), "--headless"};
        // Extra options go after the usual ones, so every run built here has an app folder, a data
        // folder and no window.
        a.insert(a.end(), extra.begin(), extra.end());
        return a;
    }
    // The leading :: picks the free function. Without it the name would find this one-argument
    // member and not compile.
    void SetCenterUrl(const std::string& url) const { ::SetCenterUrl(dir_ / "app", url); }
    static size_t Count(const std::string& text, const std::string& what) {
        size_t n = 0;
        // The search resumes one character after each hit, so overlapping matches count: "aa" is
        // found twice in "aaa".
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            ++n;
        return n;
    }

    std::string binDir_;
    testsupport::TempDir dir_{testsupport::ForTest("launcher-app")};
};

TEST_F(LauncherAppTest, Help) {
    ProgramRun r = Launch({"--help"});
    EXPECT_EQ(r.code, 0);
    for (const char* opt : {"--app-dir", "--data-dir", "--platform", "--screen", "--log-file",
                            "--frames", "--seconds", "--headless"})
        EXPECT_NE(r.output.find(opt), std::string::npos) << opt;
}

TEST_F(LauncherAppTest, BadCommandLinesExitTwo) {
    // Args makes the other options valid, so each later row fails for its own reason. "0x100" has
    // the right shape but a zero width, and the frame and second limits are each fine alone but
    // not together.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"--app-dir", "/nonexistent/app"},
        Args({"--platform", "dos"}),
        Args({"--screen", "1920by1080"}),
        Args({"--screen", "0x100"}),
        Args({"--frames", "5", "--seconds", "1"}),
        Args({"--frames", "-1"}),
    };
    for (const auto& args : cases) {
        ProgramRun r = Launch(args);
        EXPECT_EQ(r.code, 2) << ::testing::PrintToString(args) << "\n" << r.output;
    }
}

TEST_F(LauncherAppTest, StartUpFailuresExitOne) {
    // One way to break the copied app, with the text the output must then contain.
    struct Row {
        const char* name;
        std::function<void(const fs::path&)> damage;
        const char* says;
    };
    const std::vector<Row> rows = {
        {"no resources", [](const fs::path& app) { fs::remove_all(app / "resources"); },
         "resources/"},
        {"no first scene",
         [](const fs::path& app) { fs::remove(app / "resources/Scenes/Main.prefab"); },
         "Scenes/Main"},
        {"damaged scene",
         [](const fs::path& app) { std::ofstream(app / "resources/Scenes/Main.prefab") << "{"; },
         "damaged"},
        {"player.json not an object",
         [](const fs::path& app) { std::ofstream(app / "player.json") << "[]"; }, "player.json"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row needs an undamaged copy, or the damage of the row before could cause the
        // failure instead.
        TearDown();
        SetUp();
        row.damage(dir_ / "app");
        ProgramRun r = Launch(Args({"--frames", "1"}));
        EXPECT_EQ(r.code, 1) << r.output;
        EXPECT_NE(r.output.find("start-up failed"), std::string::npos) << r.output;
        EXPECT_NE(r.output.find(row.says), std::string::npos) << r.output;
    }
    // The last row left player.json as "[]", which would stop the launcher before the log file
    // matters.
    TearDown();
    SetUp();
    // player.json is a regular file, so no path below it can be opened, whatever rights the user
    // has.
    ProgramRun r = Launch(
        Args({"--frames", "1", "--log-file", (dir_ / "app" / "player.json" / "log").string()}));
    EXPECT_EQ(r.code, 1) << r.output;
    EXPECT_NE(r.output.find("log file"), std::string::npos) << r.output;
}

TEST_F(LauncherAppTest, ConfigFaultEndsWithExitThreeAndTheKeyInTheLog) {
    // The temporary stream closes at the end of the statement, so the whole file is on disk before
    // the launcher starts.
    std::ofstream(dir_ / "app" / "resources" / "Config.json")
        << R"({"enableLog": true, "centerUrl": "http://127.0.0.1:1/", "channelId": "c", "visitor": true, "Encrypt": 256})";
    const fs::path log = dir_ / "run.log";
    ProgramRun r = Launch(Args({"--platform", "ios", "--frames", "3", "--log-file", log.string()}));
    EXPECT_EQ(r.code, 3) << r.output;
    const std::string text = ReadTextFile(log);
    // Three frames are allowed but the failure must be logged once, not again on each frame.
    EXPECT_EQ(Count(text, "Unhandled failure:"), 1u) << text;
    EXPECT_NE(text.find("\"Encrypt\""), std::string::npos) << text;
    EXPECT_EQ(text.find("QUENDRA"), std::string::npos) << "no SDK query after the fault";
}

TEST_F(LauncherAppTest, DemoSceneOnEveryPlatformStartsCleanly) {
    SetCenterUrl("http://127.0.0.1:1/");
    for (const char* platform : {"editor-windows", "editor-mac", "web", "ios", "android",
                                 "windows-player", "mac-player", "linux-player"}) {
        ProgramRun r =
            Launch(Args({"--platform", platform, "--frames", "2", "--screen", "1280x720"}));
        EXPECT_EQ(r.code, 0) << platform << "\n" << r.output;
        EXPECT_EQ(r.output.find("unknown component type"), std::string::npos) << r.output;
        EXPECT_EQ(r.output.find("Unhandled failure"), std::string::npos) << r.output;
    }
}

TEST_F(LauncherAppTest, AndroidReachesTheUpdateCheckAndLogsTheAnswer) {
    // The server reads the same player.json as the launcher, so both sides work with the same
    // settings. Its address is known only once it exists, hence the order.
    DevServerProcess server({"--settings", (dir_ / "app" / "player.json").string(), "--code", "1"});
    SetCenterUrl(server.Url() + "/");
    ProgramRun r = Launch(Args({"--platform", "android", "--seconds", "1.5"}));
    // This server hosts no packages: past the check, preparing DefaultPackage fails, so the run
    // cannot finish start-up and says so in its exit code.
    EXPECT_EQ(r.code, 3) << r.output;
    EXPECT_NE(r.output.find("从 streaming 中获取渠道号：demo_android"), std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("check update is Ok!"), std::string::npos) << r.output;
}

TEST_F(LauncherAppTest, WithoutServerTheCheckIsRetriedUntilTheLimit) {
    SetCenterUrl("http://127.0.0.1:1/");
    ProgramRun r = Launch(Args({"--platform", "android", "--seconds", "2.5"}));
    // An unanswered check is not a failure, so the run ends with 0 at its time limit. With tries
    // two seconds apart, 2.5 seconds leaves room for exactly two.
    EXPECT_EQ(r.code, 0) << r.output;
    EXPECT_EQ(Count(r.output, "请求更新失败！"), 2u) << r.output;  // at 0 s and 2 s
}

}  // namespace
