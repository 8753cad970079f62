// The boot flow end to end: the real launcher program against the devserver and the demo
// packages, from the update check to the entry object of the demo hot-update code.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "BootFixture.h"

using boottest::BootProcess;
using boottest::DemoPackages;
using boottest::LauncherRun;
namespace fs = std::filesystem;

namespace {

bool AnyBundle(const std::vector<std::string>& paths) {
    return std::any_of(paths.begin(), paths.end(),
                       [](const std::string& p) { return p.ends_with(".bundle"); });
}

}  // namespace

TEST_F(BootProcess, FirstRunDownloadsAndEntersSecondRunDownloadsNothingAndEnters) {
    StartServer({"--guide", "true"});
    const LauncherRun first = Launch("android");
    EXPECT_EQ(first.exitCode, 0) << first.log;
    EXPECT_EQ(first.Count("需要更新"), 1) << first.log;
    EXPECT_EQ(first.Count("不需要更新"), 0);
    EXPECT_TRUE(first.Has("总下载文件数量："));
    EXPECT_TRUE(first.Entered()) << first.log;
    EXPECT_TRUE(first.DemoCodeRan());
    EXPECT_TRUE(AnyBundle(HostRequests()));
    // While downloading, the bar shows 0.3 + 0.4 x the download's progress.
    const std::regex downloading(R"(^Downloading public resources\. \[[#.]+\] (\d+\.\d\d)%)");
    int downloadLines = 0;
    std::istringstream screen(first.screen);
    for (std::string line; std::getline(screen, line);) {
        std::smatch m;
        if (!std::regex_search(line, m, downloading)) continue;
        ++downloadLines;
        const double percent = std::stod(m[1]);
        EXPECT_GE(percent, 30.0) << line;
        EXPECT_LE(percent, 70.0) << line;
    }
    EXPECT_GE(downloadLines, 1) << first.screen;

    ClearHostRequests();
    const LauncherRun second = Launch("android");
    EXPECT_EQ(second.exitCode, 0) << second.log;
    EXPECT_EQ(second.Count("不需要更新"), 1) << second.log;
    EXPECT_EQ(second.Count("需要更新"), 0);
    EXPECT_EQ(second.Count("complate 1001"), 1);
    EXPECT_FALSE(second.Has("总下载文件数量："));
    EXPECT_TRUE(second.Entered()) << second.log;
    EXPECT_TRUE(second.DemoCodeRan());
    EXPECT_FALSE(AnyBundle(HostRequests())) << "nothing fetched on the second run";
}

// Every play mode reaches the game; the loading screen shows the texts of its approval state.
TEST_F(BootProcess, EveryModeEntersTheGameWithTheStatusTextsOfItsApproval) {
    struct Case {
        const char* name;
        const char* platform;
        const char* guide;
        const char* playMode;
        std::vector<std::string> statuses;
    };
    const std::vector<Case> cases = {
        {"host, approved",
         "android",
         "true",
         "Host",
         {"Check Update.", "Downloading public resources.", "Loading game."}},
        // Not approved on a phone: offline from the built-in copy; nothing to download.
        {"offline, not approved",
         "android",
         "false",
         "Offline",
         {"The initial launch may take longer,please wait patiently."}},
        {"web, approved",
         "web",
         "true",
         "Web",
         {"Check Update.", "Downloading public resources.", "Loading game."}},
        // Nothing to download: "Loading game." replaces "Check Update." within the same frame.
        {"editor, approved", "editor-windows", "true", "EditorSimulation", {"Loading game."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir_ / "data");
        StartServer({"--guide", c.guide});
        const LauncherRun run = Launch(c.platform);
        EXPECT_EQ(run.exitCode, 0) << run.log;
        EXPECT_EQ(run.Count(std::string("PlayMode >>> ") + c.playMode), 1) << run.log;
        EXPECT_TRUE(run.Entered()) << run.log;
        EXPECT_TRUE(run.DemoCodeRan());
        EXPECT_EQ(run.Statuses(), c.statuses) << run.screen;
        EXPECT_EQ(run.Count("complate 1001"), 1);
    }
}

// A server that stops the start-up: one notice dialog and no loading screen.
TEST_F(BootProcess, ForcedUpdateOrServerErrorEndsStartUpWithOneDialogAndNoLoadingScreen) {
    struct Case {
        const char* name;
        std::vector<std::string> server;
        std::string message;
        bool link;
    };
    const std::vector<Case> cases = {
        {"forced update",
         {"--guide", "true", "--client", "true", "--client-path", "https://example.com/app",
          "--client-content", "Please update the app."},
         "Please update the app.",
         true},
        {"server error code",
         {"--guide", "true", "--code", "3", "--msg", "Down for maintenance."},
         "Down for maintenance.",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StartServer(c.server);
        const LauncherRun run = Launch("android", 4);
        EXPECT_EQ(run.exitCode, 0) << run.log;
        EXPECT_EQ(run.DialogLines(c.message), 1) << run.screen;
        EXPECT_EQ(run.DialogLines("Link: https://example.com/app"), c.link ? 1 : 0) << run.screen;
        EXPECT_TRUE(run.Statuses().empty()) << "no loading screen:\n" << run.screen;
        EXPECT_FALSE(run.Has("check update is Ok!"));
        EXPECT_FALSE(run.Has("enter game"));
    }
}

// A code bundle whose bytes changed, in each store it can come from: the code is never loaded
// and start-up ends with an error that names the image.
TEST_F(BootProcess, ChangedCodeBundleBytesAreNeverLoaded) {
    const auto& packs = DemoPackages::Get();
    struct Case {
        const char* name;
        const char* platform;
        const char* guide;
        // "host": the host serves it changed; "builtin": the app's copy; "simulated": the
        // simulated build's loose file gets bytes appended
        std::string store;
        std::string bundle;
        std::string error;
    };
    const std::string code =
        "the code image Assets/DefaultPackage/BytesDll/HotfixCode/HotfixBaseCode.dll did not load";
    const std::string aot =
        "the metadata images (bundle of Assets/DefaultPackage/BytesDll/CodeAOT/CoreLib.dll) did "
        "not load";
    const std::vector<Case> cases = {
        {"download cache", "android", "true", "host", "code_HotfixBaseCode_dll", code},
        {"download cache, metadata", "android", "true", "host", "aot", aot},
        {"web", "web", "true", "host", "code_HotfixBaseCode_dll", code},
        {"built-in", "android", "false", "builtin", "code_HotfixBaseCode_dll", code},
        {"simulated build, desktop player", "windows-player", "true", "simulated", "", code},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir_ / "data");
        const bool simulated = c.store == "simulated";
        const std::string file = simulated ? "" : packs.BundleFile(c.store, c.bundle);
        std::vector<std::string> server{"--guide", c.guide};
        fs::path builtinFile =
            simulated ? app_ / "simulated" / "DefaultPackage" / "Assets" / "DefaultPackage" / "BytesDll" /
                            "HotfixCode" / "HotfixBaseCode.dll"
                      : app_ / "streaming" / "BuiltinPackages" / "DefaultPackage" / file;
        const std::string original = boottest::ReadFile(builtinFile);
        if (c.store == "host") {
            server.insert(server.end(), {"--host-fault", file + ":flip:4096"});
        } else if (simulated) {
            boottest::WriteFile(builtinFile, original + "appended");
        } else {
            std::string changed = original;
            changed[4096] = static_cast<char>(changed[4096] ^ 0x01);
            boottest::WriteFile(builtinFile, changed);
        }
        StartServer(server);
        const LauncherRun run =
            Launch(c.platform, 10);  // an upper bound: start-up stops well before
        if (c.store != "host") boottest::WriteFile(builtinFile, original);

        EXPECT_EQ(run.exitCode, 3) << "a failed flow: " << run.log;
        EXPECT_NE(run.log.find("Unhandled failure: Init::LoadCodes(): " + c.error),
                  std::string::npos)
            << run.log;
        EXPECT_FALSE(run.DemoCodeRan());
        EXPECT_FALSE(run.Has("enter game"));
        if (!simulated)
            EXPECT_FALSE(fs::exists(dir_ / "data" / "PackageCache" / "DefaultPackage" / file))
                << "a file that failed its check is never kept";
    }
}
