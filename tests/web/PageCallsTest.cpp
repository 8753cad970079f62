// The page's calls on a launcher run: --page-call before the boot object starts, the control
// input (a file or standard input) while it runs, the command-line checks, and a web boot
// against the devserver.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "DevServerProcess.h"
#include "ProgramRun.h"
#include "TempDir.h"

namespace {

namespace fs = std::filesystem;

class PageCallsTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* bin = std::getenv("LAUNCHER_BIN_DIR");
        binDir_ = bin ? bin : LAUNCHER_BINARY_DIR "/bin";
        fs::copy(fs::path(LAUNCHER_SOURCE_DIR) / "demo" / "app", dir_ / "app",
                 fs::copy_options::recursive);
        SetCenterUrl("http://127.0.0.1:1/");  // a closed port: the check retries, nothing fails
    }

    // Runs `args` with standard input from `stdinFd` (or /dev/null), stdout and stderr into one
    // file.
    ProgramRun Spawn(std::vector<std::string> args, int stdinFd = -1) const {
        return RunProgram(std::move(args), dir_ / "out.txt", stdinFd);
    }
    // The launcher with the usual arguments for the copied app folder, then `extra`.
    ProgramRun Launch(const std::vector<std::string>& extra, int stdinFd = -1) const {
        std::vector<std::string> args = {binDir_ + "/launcher",    "--app-dir",
                                         (dir_ / "app").string(),  "--data-dir",
                                         (dir_ / "data").string(), "--headless"};
        args.insert(args.end(), extra.begin(), extra.end());
        return Spawn(std::move(args), stdinFd);
    }
    void SetCenterUrl(const std::string& url) const { ::SetCenterUrl(dir_ / "app", url); }
    fs::path WriteFile(const std::string& name, const std::string& bytes) const {
        std::ofstream(dir_ / name, std::ios::binary) << bytes;
        return dir_ / name;
    }

    std::string binDir_;
    testsupport::TempDir dir_{testsupport::ForTest("page-calls")};
};

TEST_F(PageCallsTest, BadPageCallOptionsExitTwo) {
    const std::vector<std::vector<std::string>> cases = {
        {"--page-call", "ResetScreen"},
        {"--page-call", "={}"},
        {"--page-call", "Reset Screen={}"},
        {"--page-call", "ResetScreen=\xff"},
        {"--page-calls", (dir_ / "missing.txt").string()},
    };
    for (const auto& args : cases) {
        ProgramRun r = Launch(args);
        EXPECT_EQ(r.code, 2) << ::testing::PrintToString(args) << "\n" << r.output;
        EXPECT_FALSE(r.Has("go webgl")) << r.output;
    }
}

TEST_F(PageCallsTest, CommandLineCallsArriveInOrderBeforeTheBootObjectStarts) {
    ProgramRun r =
        Launch({"--platform", "web", "--frames", "30", "--page-call",
                R"(ResetScreen={"width":1080,"height":1920,"rot":90})", "--page-call",
                R"(ReceiveJsInfo={"WebGLUrl":"https://h/index.html?agent=pc1&uuid=u7"})"});
    EXPECT_EQ(r.code, 0) << r.output;
    const size_t reset =
        r.At(R"(GameLoad 从 webgl ResetScreen接收到的数据：{"width":1080,"height":1920,"rot":90})");
    const size_t info = r.At("从 webgl ReceiveJsInfo接收到的数据：");
    const size_t start = r.At("go webgl");
    ASSERT_NE(reset, std::string::npos) << r.output;
    ASSERT_NE(info, std::string::npos) << r.output;
    ASSERT_NE(start, std::string::npos) << r.output;
    EXPECT_LT(reset, info);
    EXPECT_LT(info, start);
    // The page's channel id reached the update check; the web start added the adapter, which
    // refitted to the landscape request of the start.
    EXPECT_TRUE(r.Has(R"("channelid":"pc1")")) << r.output;
    EXPECT_TRUE(r.Has("当前 islandTrue应用 blandscapeTrue")) << r.output;
    EXPECT_FALSE(r.Has("Unhandled failure")) << r.output;
}

TEST_F(PageCallsTest, ControlFileCallsAreDeliveredWhileRunning) {
    const fs::path file = WriteFile(
        "calls.txt",
        "# page calls\n"
        "\n"
        "ReceiveJsInfo {\"WebGLUrl\":\"https://h/?agent=fromfile\"}\r\n"
        "Nope {}\n"
        "ReceiveJsInfo {\"WebGLUrl\":\"\xff\"}\n"
        "ResetScreen {\"width\":5}\n"
        "ResetScreen\t{\"width\":1920,\"height\":1080,\"rot\":90}");  // no final line feed
    ProgramRun r = Launch({"--platform", "web", "--frames", "30", "--page-calls", file.string()});
    const std::string name = file.string();
    EXPECT_GT(r.At("agent  =>> fromfile"), r.At("go webgl")) << r.output;
    EXPECT_TRUE(r.Has("SendMessage(): object 'Init' has no method 'Nope'")) << r.output;
    EXPECT_TRUE(r.Has("page call on line 5 of " + name +
                      " skipped: the argument of ReceiveJsInfo is not UTF-8"))
        << r.output;
    EXPECT_TRUE(
        r.Has("Unhandled failure: Init::ResetScreen(): the page's object has no \"height\""))
        << r.output;
    EXPECT_TRUE(r.Has(
        R"(GameLoad 从 webgl ResetScreen接收到的数据：{"width":1920,"height":1080,"rot":90})"))
        << r.output;
    EXPECT_TRUE(r.Has("end of the page calls from " + name + " (7 lines)")) << r.output;
    EXPECT_EQ(r.code, 3) << "a failed page call is an unhandled failure\n" << r.output;
}

TEST_F(PageCallsTest, StandardInputThatStaysOpenDoesNotHoldTheLoop) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const std::string line = "ReceiveJsInfo {\"WebGLUrl\":\"https://h/?agent=stdin1\"}\n";
    ASSERT_EQ(write(fds[1], line.data(), line.size()), static_cast<ssize_t>(line.size()));
    // The write end stays open in this process: the input never ends while the launcher runs.
    fcntl(fds[1], F_SETFD, FD_CLOEXEC);
    ProgramRun r = Launch({"--platform", "web", "--frames", "20", "--page-calls", "-"}, fds[0]);
    close(fds[0]);
    close(fds[1]);
    EXPECT_EQ(r.code, 0) << r.output;
    EXPECT_TRUE(r.Has("agent  =>> stdin1")) << r.output;
    EXPECT_FALSE(r.Has("end of the page calls")) << r.output;
}

TEST_F(PageCallsTest, WebBootWithThePageCallsReachesTheEntryObject) {
    const fs::path build = fs::path(binDir_).parent_path();
    for (const fs::path& need :
         {build / "demo/hotcode/HotfixBaseCode.dll", build / "demo/hotcode/CoreLib.dll",
          build / "bin/packtool", build / "bin/devserver"})
        if (!fs::exists(need))
            GTEST_SKIP() << need
                         << " is missing: build demo_hotfix, demo_corelib, packtool and devserver";
    const fs::path pack = dir_ / "pack";
    ProgramRun packed = Spawn({"bash", LAUNCHER_SOURCE_DIR "/scripts/demo.sh", "--pack-only",
                               pack.string(), "--build", build.string()});
    ASSERT_EQ(packed.code, 0) << packed.output;

    DevServerProcess server({"--settings", (dir_ / "app" / "player.json").string(), "--packages",
                             (pack / "host").string(), "--version", "1.0.0", "--packs",
                             "DefaultPackage:1.0.0", "--skin", "0", "--guide", "true"});
    SetCenterUrl(server.Url() + "/");
    ProgramRun r = Launch(
        {"--platform", "web", "--seconds", "60", "--page-call",
         R"(ReceiveJsInfo={"WebGLUrl":"https://game.example/index.html?agent=web7&fb_dynamic_pixel=px1&uuid=dev-1",)"
         R"("verPkg":"com.page.pkg","skin":0})",
         "--page-call", R"(ResetScreen={"width":1080,"height":1920,"rot":90})"});
    EXPECT_EQ(r.code, 0) << r.output;
    // The page's values went into the update check of the web build ...
    EXPECT_TRUE(r.Has("channelid=web7&")) << r.output;
    EXPECT_TRUE(r.Has("&pkg=com.page.pkg&fb=px1&")) << r.output;
    EXPECT_TRUE(r.Has("os=webgl")) << r.output;
    const nlohmann::json requests = server.GetJson("/_debug/requests");
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests[0]["params"]["channelid"], "web7");
    // ... the packages were prepared on the web path, the adapter refitted the canvas to the
    // start's request, and the entry object took over and quit.
    EXPECT_TRUE(r.Has("PlayMode >>> Web")) << r.output;
    EXPECT_TRUE(r.Has("当前 islandTrue应用 blandscapeTrue")) << r.output;
    EXPECT_TRUE(r.Has("Entry done >>>> enter game !")) << r.output;
    EXPECT_TRUE(r.Has("DemoEntry: loading screen closed, quitting")) << r.output;
    EXPECT_FALSE(r.Has("Unhandled failure")) << r.output;
    const nlohmann::json prefs = nlohmann::json::parse(std::ifstream(dir_ / "data" / "prefs.json"));
    EXPECT_EQ(prefs.dump(),
              nlohmann::json::parse(R"({"IsLandScape":1,"deviceInfo":"dev-1"})").dump());
}

}  // namespace
