// Rollback and freeze end to end: the real launcher against a devserver that serves packtool
// builds of the demo package; the installed version keeps running when the host's is refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "boot/BootFixture.h"

namespace {

namespace fs = std::filesystem;
using boottest::DemoPackages;
using boottest::LauncherRun;

class UpdateSafetyProcess : public boottest::BootProcess {
public:
    fs::path HostPackage() const { return dir_ / "host" / "DefaultPackage"; }

    // Builds `version` of the demo package into the test's host folder.
    void Build(const std::string& version, const std::vector<std::string>& extra = {}) const {
        const fs::path root = DemoPackages::Get().root;
        std::vector<std::string> argv{std::string(std::getenv("LAUNCHER_BIN_DIR")) + "/packtool",
                                      "build",
                                      "--root",
                                      (root / "src").string(),
                                      "--package",
                                      "DefaultPackage",
                                      "--version",
                                      version,
                                      "--rules",
                                      std::string(LAUNCHER_SOURCE_DIR) + "/demo/assets/rules.json",
                                      "--key",
                                      (root / "demo-sign.key").string(),
                                      "--out",
                                      HostPackage().string()};
        argv.insert(argv.end(), extra.begin(), extra.end());
        const ProgramRun run = RunProgram(argv, dir_ / "packtool.out");
        if (run.code != 0) throw std::runtime_error("packtool build failed:\n" + run.output);
    }
    void Serve(const std::string& version) const {
        boottest::WriteFile(HostPackage() / "DefaultPackage.version", version + "\n");
    }
    // A fresh host with the demo's 1.0.0 and a build of 1.0.1, served and run once on `platform`.
    LauncherRun InstallNewerBuild(const std::string& platform) {
        fs::remove_all(dir_ / "data");
        fs::remove_all(dir_ / "host");
        fs::create_directories(dir_ / "host");
        fs::copy(DemoPackages::Get().root / "host" / "DefaultPackage", HostPackage(),
                 fs::copy_options::recursive);
        Build("1.0.1");
        packagesDir_ = dir_ / "host";
        liveVersion_ = "1.0.1";
        StartServer({"--guide", "true"});
        return Launch(platform);
    }
    bool AnyBundleRequested() const {
        const auto paths = HostRequests();
        return std::any_of(paths.begin(), paths.end(),
                           [](const std::string& p) { return p.ends_with(".bundle"); });
    }
};

// 1.0.1 (sequence 2) is installed; then the host serves a validly signed build that must not
// replace it. The launcher logs why, runs 1.0.1 and enters the game without a download.
TEST_F(UpdateSafetyProcess, HostThatRollsBackOrFreezesIsRefusedAndTheInstalledVersionRuns) {
    struct Case {
        const char* name;
        std::function<void(UpdateSafetyProcess&)> serve;
        std::string live;  // the version the central answer names
        std::vector<std::string> lines;
    };
    const std::string kept = "; the installed version 1.0.1 keeps running";
    const std::vector<Case> cases = {
        {"rollback",
         [](UpdateSafetyProcess& t) { t.Serve("1.0.0"); },
         "1.0.1",
         {"the manifest of DefaultPackage 1.0.0 has sequence number 1, lower than 2 of version "
          "1.0.1 accepted "
          "before: the host serves an older build (a rollback); it is refused" +
              kept,
          "PackManager::Init(): the update answer names version 1.0.1 of DefaultPackage as live, "
          "but its host's "
          "version file names 1.0.0; the host's version is used"}},
        {"freeze",
         [](UpdateSafetyProcess& t) {
             t.Build("1.0.2", {"--expires", "2020-01-01T00:00:00Z"});
         },
         "1.0.2",
         {"the manifest of DefaultPackage 1.0.2 expired at 2020-01-01T00:00:00Z: the host serves a "
          "stale build "
          "and must publish a fresh one; it is refused" +
          kept}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const LauncherRun first = InstallNewerBuild("android");
        ASSERT_TRUE(first.Entered()) << first.log;
        ASSERT_TRUE(first.Has(">>>>>>> Update -V is OK : 1.0.1")) << first.log;

        c.serve(*this);
        liveVersion_ = c.live;
        StartServer({"--guide", "true"});
        const LauncherRun second = Launch("android");
        EXPECT_EQ(second.exitCode, 0) << second.log;
        EXPECT_TRUE(second.Entered()) << second.log;
        EXPECT_TRUE(second.DemoCodeRan());
        for (const auto& line : c.lines)
            EXPECT_TRUE(second.Has(line)) << line << "\n" << second.log;
        EXPECT_EQ(second.Count("不需要更新"), 1) << second.log;
        EXPECT_FALSE(AnyBundleRequested()) << "the installed bundles are used as they are";
    }
}

// Web mode keeps no bundles: after a refused rollback the installed 1.0.1 is fetched again, and
// when that fails too the notice says that the host's manifest was refused, not only the fetch.
TEST_F(UpdateSafetyProcess, RefusedRollbackIsNamedInTheNoticeWhenTheInstalledFilesCannotBeFetched) {
    const LauncherRun first = InstallNewerBuild("web");
    ASSERT_TRUE(first.Entered()) << first.log;

    Serve("1.0.0");
    liveVersion_ = "1.0.0";
    const std::string data = DemoPackages::Get().BundleFile("host", "data");
    StartServer({"--guide", "true", "--host-fault", data + ":404"});
    const LauncherRun second = Launch("web", 30);
    EXPECT_EQ(second.exitCode, 3) << second.log;
    EXPECT_FALSE(second.Entered());
    const std::string last = second.LastEntry();
    EXPECT_EQ(last.rfind("The game's files could not be downloaded (", 0), 0u) << second.log;
    EXPECT_NE(last.find("HTTP 404"), std::string::npos) << last;
    EXPECT_NE(last.find("its manifest could not be read or was refused: "), std::string::npos)
        << last;
    EXPECT_NE(last.find("(a rollback)"), std::string::npos) << last;
}

}  // namespace
