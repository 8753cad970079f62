// The boot flow end to end: the real launcher program against the devserver and the demo
// packages, from the update check to the entry object of the demo hot-update code.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <ostream>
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
// and start-up stops with a notice that names what failed (exit 3). A download that fails its
// checks stops before any code loading; the built-in copy fails the code loading, which is also
// reported as an unhandled failure, and its notice offers no retry (trying again cannot help).
struct ChangedBundle {
    const char* name;
    const char* platform;
    const char* guide;
    // "host": the host serves it changed; "builtin": the app's copy; "simulated": the simulated
    // build's loose code image gets bytes appended
    std::string store;
    std::string bundle;
    std::string notice;     // in the notice dialog and the log
    std::string unhandled;  // "": none
    bool pipe = false;      // a named pipe takes the built-in file's place instead
};
static void PrintTo(const ChangedBundle& c, std::ostream* os) {
    *os << c.name;
}

class ChangedBundleTest : public BootProcess,
                          public ::testing::WithParamInterface<ChangedBundle> {};

TEST_P(ChangedBundleTest, IsNeverLoaded) {
    const ChangedBundle& c = GetParam();
    const auto& packs = DemoPackages::Get();
    const bool simulated = c.store == "simulated";
    const std::string file = simulated ? "" : packs.BundleFile(c.store, c.bundle);
    std::vector<std::string> server{"--guide", c.guide};
    const fs::path builtinFile = app_ / "streaming" / "BuiltinPackages" / "DefaultPackage" / file;
    const fs::path looseCode = app_ / "simulated" / "DefaultPackage" / "Assets" / "DefaultPackage" /
                               "BytesDll" / "HotfixCode" / "HotfixBaseCode.dll";
    if (c.store == "host") {
        server.insert(server.end(), {"--host-fault", file + ":flip:4096"});
    } else if (simulated) {
        boottest::WriteFile(looseCode, boottest::ReadFile(looseCode) + "appended");
    } else if (c.pipe) {
        fs::remove(builtinFile);
        ASSERT_EQ(::mkfifo(builtinFile.c_str(), 0644), 0) << builtinFile;
    } else {
        std::string changed = boottest::ReadFile(builtinFile);
        changed[4096] = static_cast<char>(changed[4096] ^ 0x01);
        boottest::WriteFile(builtinFile, changed);
    }
    StartServer(server);
    const LauncherRun run = Launch(c.platform, 30);  // an upper bound: it exits once start-up stops

    EXPECT_EQ(run.exitCode, 3) << "start-up did not finish: " << run.log;
    EXPECT_FALSE(run.DemoCodeRan());
    EXPECT_FALSE(run.Has("enter game"));
    EXPECT_TRUE(run.Has(c.notice)) << run.log;
    EXPECT_GE(run.DialogLines("The game"), 1) << "a notice dialog: " << run.screen;
    if (c.unhandled.empty()) {
        EXPECT_FALSE(run.Has("Unhandled failure")) << run.log;
        EXPECT_FALSE(run.Has("******************** start loading codes...")) << run.log;
        EXPECT_EQ(run.LastEntry().rfind(c.notice, 0), 0u) << "the last line names it: " << run.log;
    } else {
        EXPECT_TRUE(run.Has("Unhandled failure: Init::LoadCodes(): " + c.unhandled)) << run.log;
    }
    EXPECT_FALSE(run.Has("download the package again") && c.store != "host")
        << "nothing to download from the app folder: " << run.log;
    if (!simulated)
        EXPECT_FALSE(fs::exists(dir_ / "data" / "PackageCache" / "DefaultPackage" / file))
            << "a file that failed its check is never kept";
}

const std::string kDownloadNotice =
    "The game's files could not be downloaded (DefaultPackage: Downloader::BeginDownload(): ";

INSTANTIATE_TEST_SUITE_P(
    Stores, ChangedBundleTest,
    ::testing::Values(
        ChangedBundle{"download cache", "android", "true", "host", "code_HotfixBaseCode_dll",
                      kDownloadNotice, ""},
        ChangedBundle{"download cache, metadata", "android", "true", "host", "aot", kDownloadNotice,
                      ""},
        ChangedBundle{"web", "web", "true", "host", "code_HotfixBaseCode_dll", kDownloadNotice, ""},
        ChangedBundle{
            "built-in", "android", "false", "builtin", "code_HotfixBaseCode_dll",
            "The game code could not be loaded (Init::LoadCodes(): the code image "
            "Assets/DefaultPackage/BytesDll/HotfixCode/HotfixBaseCode.dll did not load",
            "the code image Assets/DefaultPackage/BytesDll/HotfixCode/HotfixBaseCode.dll did "
            "not load"},
        // Nothing writes to the pipe: the load must not wait for it.
        ChangedBundle{
            "built-in, a pipe in its place", "android", "false", "builtin",
            "code_HotfixBaseCode_dll",
            "The game code could not be loaded (Init::LoadCodes(): the code image "
            "Assets/DefaultPackage/BytesDll/HotfixCode/HotfixBaseCode.dll did not load",
            "the code image Assets/DefaultPackage/BytesDll/HotfixCode/HotfixBaseCode.dll did "
            "not load",
            true},
        // Desktop players run editor simulation: the loose code image is checked too.
        ChangedBundle{
            "simulated build, desktop player", "windows-player", "true", "simulated", "",
            "The game code could not be loaded (Init::LoadCodes(): the code image "
            "Assets/DefaultPackage/BytesDll/HotfixCode/HotfixBaseCode.dll did not load",
            "the code image Assets/DefaultPackage/BytesDll/HotfixCode/HotfixBaseCode.dll did "
            "not load"}),
    [](const auto& info) { return boottest::TestName(info.param.name); });

// A bundle the host refuses (404 on every try): no code is loaded and the game is not entered;
// the notice names the file; the files that arrived are kept for the next run.
TEST_F(BootProcess, RefusedBundleStopsStartUpWithANoticeAndKeepsTheFilesThatArrived) {
    const std::string file = DemoPackages::Get().BundleFile("host", "code_HotfixBaseCode_dll");
    StartServer({"--guide", "true", "--host-fault", file + ":404"});
    const LauncherRun run = Launch("android", 30);
    EXPECT_EQ(run.exitCode, 3) << run.log;
    EXPECT_FALSE(run.Has("enter game"));
    EXPECT_FALSE(run.Has("下载完成"));
    EXPECT_FALSE(run.Has("******************** start loading codes..."));
    EXPECT_EQ(run.Count("complate 1001"), 1);
    EXPECT_TRUE(
        run.Has("PackManager::Update(): the download failed: DefaultPackage: "
                "Downloader::BeginDownload(): " +
                file + " failed after 4 tries: "))
        << run.log;
    EXPECT_GE(run.DialogLines("The game's files could not"), 1) << run.screen;
    EXPECT_EQ(run.LastEntry().rfind(kDownloadNotice + file, 0), 0u) << run.log;
    const fs::path cache = dir_ / "data" / "PackageCache" / "DefaultPackage";
    EXPECT_FALSE(fs::exists(cache / file));
    EXPECT_TRUE(fs::exists(cache / DemoPackages::Get().BundleFile("host", "aot")))
        << "the files that arrived are kept";
}

// Start-up that cannot go on: an answer of the central server with nothing to go on, or a
// hot-update host that cannot give the package. A notice says what is wrong in plain words, the
// last log line too, and the run exits 3 (these used to end silently with 0, or with a generic
// "no manifest" or "URL using bad/illegal format" line).
struct StartUpStop {
    const char* name;
    std::vector<std::string> server;  // devserver arguments besides the defaults
    std::string notice;               // the start of the notice and of the last log line
    std::string cause;                // further in the notice
};
static void PrintTo(const StartUpStop& c, std::ostream* os) {
    *os << c.name;
}

class StartUpStopTest : public BootProcess, public ::testing::WithParamInterface<StartUpStop> {};

TEST_P(StartUpStopTest, EndsWithANoticeThatNamesTheCause) {
    const StartUpStop& c = GetParam();
    std::vector<std::string> server{"--guide", "true"};
    for (std::string arg : c.server) {
        // The manifest's stored name, for a host fault on it.
        const std::string manifest =
            "DefaultPackage_" + std::string(DemoPackages::kVersion) + ".manifest";
        if (auto at = arg.find("{manifest}"); at != std::string::npos)
            arg.replace(at, 10, manifest);
        server.push_back(arg);
    }
    StartServer(server);
    const LauncherRun run = Launch("android", 30);
    EXPECT_EQ(run.exitCode, 3) << run.log;
    EXPECT_FALSE(run.Has("enter game"));
    const std::string last = run.LastEntry();
    EXPECT_EQ(last.rfind(c.notice, 0), 0u) << run.log;
    EXPECT_NE(last.find(c.cause), std::string::npos) << last;
    EXPECT_GE(run.DialogLines(c.notice.substr(0, 20)), 1) << run.screen;
}

INSTANTIATE_TEST_SUITE_P(
    Causes, StartUpStopTest,
    ::testing::Values(
        StartUpStop{"data null",
                    {"--plain", R"({"code": 1, "msg": "ok", "data": null})"},
                    "The update server's answer holds no data (\"data\" is null or missing)",
                    "Try again later."},
        StartUpStop{"no data",
                    {"--no-data"},
                    "The update server's answer holds no data (\"data\" is null or missing)",
                    "Try again later."},
        StartUpStop{"no path",
                    {"--plain", R"({"code": 1, "msg": "ok", "data": {"guide": true, "skin": 0,)"
                                R"( "version": "1.0.0", "packs": [{"name": "DefaultPackage",)"
                                R"( "ver": "1.0.0"}]}})"},
                    "The game's files could not be prepared (the update answer names no hot-update "
                    "host (its \"path\" is missing or empty); DefaultPackage: ",
                    "its version could not be read"},
        StartUpStop{"host unreachable",
                    {"--path", "http://127.0.0.1:1"},
                    "The game's files could not be prepared (DefaultPackage: its version could not "
                    "be read: ",
                    "Couldn't connect to server"},
        StartUpStop{
            "manifest refused",
            {"--host-fault", "{manifest}:flip:10"},
            "The game's files could not be prepared (DefaultPackage: its manifest could not "
            "be read or was refused: ResourcePackage::UpdatePackageManifestAsync(): ",
            "signature"}),
    [](const auto& info) { return boottest::TestName(info.param.name); });
