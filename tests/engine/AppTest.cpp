/*
 * Checks application set-up, stored preferences, atomic file writes, resource lookup and link
 * opening against real files in a temporary tree. Tests lay out an app folder and a data folder,
 * point Application or Preferences at them through Configure or Open, and then read results back
 * through static calls. Those calls share process-wide state, so a test sets the folders before it
 * reads and puts the link opener back after changing it. Reported failures are checked through the
 * fixture's memory log, an error string or an exception.
 */
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "EngineFixture.h"
#include "TempDir.h"
#include "engine/app/Application.h"
#include "engine/app/AtomicFile.h"
#include "engine/app/Preferences.h"
#include "engine/app/Resources.h"

namespace fs = std::filesystem;

namespace {
class AppTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        fs::create_directories(dir_ / "app/resources/Prefabs");
    }
    void TearDown() override { EngineTest::TearDown(); }
    // Creates the parent folders first because an output stream does not. The unnamed stream is
    // closed at the end of its statement, so the text is in the file before the code under test
    // opens it.
    void Write(const fs::path& p, const std::string& text) {
        fs::create_directories(p.parent_path());
        std::ofstream(p) << text;
    }
    testsupport::TempDir dir_{testsupport::ForTest("apptest")};
};
}  // namespace

TEST_F(AppTest, PlatformNamesRoundTrip) {
    for (auto name : {"editor-windows", "editor-mac", "web", "ios", "android", "windows-player",
                      "mac-player", "linux-player"}) {
        auto p = engine::ParsePlatformName(name);
        ASSERT_TRUE(p) << name;
        EXPECT_EQ(engine::PlatformName(*p), name);
    }
    EXPECT_FALSE(engine::ParsePlatformName("Android"));
}

TEST_F(AppTest, ConfigureReadsPlayerSettings) {
    Write(dir_ / "app/player.json",
          R"({"identifier": "com.test.app", "version": "2.3.4", "aesKey": "k", "n": 5})");
    engine::Application::Configure(
        {(dir_ / "app").string(), (dir_ / "data").string(), engine::RuntimePlatform::Android});
    EXPECT_EQ(engine::Application::Identifier(), "com.test.app");
    EXPECT_EQ(engine::Application::Version(), "2.3.4");
    EXPECT_EQ(engine::Application::Setting("aesKey"), "k");
    // The file holds the number 5, yet Setting hands it back as text.
    EXPECT_EQ(engine::Application::Setting("n"), "5");
    EXPECT_FALSE(engine::Application::Setting("missing"));
    EXPECT_EQ(engine::Application::StreamingAssetsPath(), (dir_ / "app").string() + "/streaming");
}

TEST_F(AppTest, DamagedPlayerSettingsNameTheFile) {
    // This is valid JSON but an array, so the failure comes from the shape of the document and not
    // from parsing.
    Write(dir_ / "app/player.json", "[1]");
    try {
        engine::Application::Configure(
            {(dir_ / "app").string(), "", engine::RuntimePlatform::Android});
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("player.json"), std::string::npos);
    }
}

TEST_F(AppTest, PreferencesPersistAcrossOpens) {
    engine::Preferences::Open((dir_ / "data").string());
    EXPECT_EQ(engine::Preferences::GetInt("IsLandScape", 1), 1);
    // 0 differs from the fallback 1 used in both reads, so the later read can tell a stored value
    // from a missing one.
    engine::Preferences::SetInt("IsLandScape", 0);
    engine::Preferences::SetString("deviceInfo", "abc");
    // Opening the same folder again, with no save call in between, shows that the values are read
    // back from disk.
    engine::Preferences::Open((dir_ / "data").string());
    EXPECT_EQ(engine::Preferences::GetInt("IsLandScape", 1), 0);
    EXPECT_EQ(engine::Preferences::GetString("deviceInfo"), "abc");
    EXPECT_TRUE(engine::Preferences::HasKey("deviceInfo"));
    EXPECT_EQ(engine::Preferences::GetInt("deviceInfo", 9), 9) << "a text is not an integer";
    for (auto& e : fs::directory_iterator(dir_ / "data"))
        EXPECT_EQ(e.path().filename(), "prefs.json") << "no temporary file left behind";
}

TEST_F(AppTest, DamagedPreferencesStartEmpty) {
    // Only the closing brace is missing. The readable 0 must still be dropped, so the read below
    // yields its fallback 1.
    Write(dir_ / "data/prefs.json", "{\"IsLandScape\": 0");
    engine::Preferences::Open((dir_ / "data").string());
    EXPECT_EQ(engine::Preferences::GetInt("IsLandScape", 1), 1);
    EXPECT_TRUE(log_->Contains("is damaged"));
}

// Makes `dir` unwritable for this thread: by its modes for a user; root ignores those, so for
// root a read-only bind mount of it in a private mount namespace of this thread (nothing outside
// the test sees it). The reason when neither can be had.
std::string MakeReadOnly(const fs::path& dir) {
    // An empty result means success; otherwise the text says which step failed.
    if (::geteuid() != 0) {
        ::chmod(dir.c_str(), 0555);
        return "";
    }
    // Call this directly after the failing call, since it reads errno.
    const auto failed = [](const char* what) {
        return std::string(what) + ": " + std::strerror(errno);
    };
    if (::unshare(CLONE_NEWNS) != 0) return failed("unshare(CLONE_NEWNS)");
    // A new namespace inherits the propagation mode of its mounts. Without this step a shared root
    // would pass the bind mount below back to the rest of the system.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return failed("mount --make-rprivate /");
    // Binding the folder onto itself gives it a mount of its own, so the read-only flag touches
    // nothing else. The flag needs the second call because Linux ignores it on the initial bind.
    if (::mount(dir.c_str(), dir.c_str(), nullptr, MS_BIND, nullptr) != 0)
        return failed("mount --bind");
    if (::mount(nullptr, dir.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
        return failed("mount -o remount,bind,ro");
    return "";
}

// Picks its branch by the same user check as MakeReadOnly, so both must run under the same user,
// and for root on the same thread. The detaching unmount works even while something still holds
// the folder open.
void MakeWritable(const fs::path& dir) {
    if (::geteuid() != 0)
        ::chmod(dir.c_str(), 0755);
    else
        ::umount2(dir.c_str(), MNT_DETACH);
}

TEST_F(AppTest, UnwritableDataFolderKeepsValuesAndSaysWhy) {
    fs::create_directories(dir_ / "ro");
    const std::string why = MakeReadOnly(dir_ / "ro");
    if (!why.empty()) GTEST_SKIP() << "cannot make a read-only folder: " << why;
    ASSERT_FALSE(std::ofstream(dir_ / "ro" / "probe")) << "the folder is still writable";
    engine::Preferences::Open((dir_ / "ro").string());
    // A failed save neither throws nor loses the value: it stays readable in memory and the
    // failure goes to the log.
    engine::Preferences::SetInt("a", 3);
    EXPECT_EQ(engine::Preferences::GetInt("a"), 3);
    EXPECT_TRUE(log_->Contains("cannot save to"));
    MakeWritable(dir_ / "ro");
}

TEST_F(AppTest, AtomicWriteReplacesWholeFiles) {
    auto p = (dir_ / "x/y.txt").string();
    ASSERT_TRUE(engine::WriteFileAtomically(p, "first"));
    ASSERT_TRUE(engine::WriteFileAtomically(p, "second"));
    std::string back;
    ASSERT_TRUE(engine::ReadWholeFile(p, back));
    EXPECT_EQ(back, "second");
    std::string err;
    // y.txt is a regular file, so it cannot serve as the parent folder of z.
    EXPECT_FALSE(engine::WriteFileAtomically((dir_ / "x/y.txt/z").string(), "no", &err));
    EXPECT_NE(err.find("cannot create"), std::string::npos) << err;
}

// A link left at the temporary name is replaced, never written through: the file it points to
// keeps its bytes and the result is a plain file.
TEST_F(AppTest, AtomicWriteNeverWritesThroughALeftoverTemporaryName) {
    const fs::path target = dir_ / "prefs.json", victim = dir_ / "victim.txt";
    Write(victim, "keep");
    // The name must match the one WriteFileAtomically builds, for example prefs.json.tmp.4321 for
    // process 4321. If that scheme changes, this link is no longer in its way and the test proves
    // nothing.
    fs::create_symlink(victim, target.string() + ".tmp." + std::to_string(::getpid()));
    ASSERT_TRUE(engine::WriteFileAtomically(target.string(), "{}"));
    std::string back;
    ASSERT_TRUE(engine::ReadWholeFile(victim.string(), back));
    EXPECT_EQ(back, "keep");
    // Looks at the target itself without following it, since renaming the old link into place
    // would leave prefs.json pointing at the victim.
    EXPECT_FALSE(fs::is_symlink(target));
    ASSERT_TRUE(engine::ReadWholeFile(target.string(), back));
    EXPECT_EQ(back, "{}");
}

TEST_F(AppTest, ResourcesResolveByNameAndRefuseOtherPaths) {
    Write(dir_ / "app/resources/Config.json", "{\"a\":1}");
    Write(dir_ / "app/resources/Prefabs/Box.prefab", "{\"name\":\"Box\"}");
    Write(dir_ / "secret.json", "{}");
    engine::Application::Configure(
        {(dir_ / "app").string(), (dir_ / "data").string(), engine::RuntimePlatform::LinuxPlayer});
    // The cache outlives a single test, so entries from an earlier app folder could otherwise
    // answer these lookups.
    engine::Resources::ClearCache();
    // Names carry no extension: Config finds Config.json, and Prefabs/Box below finds Box.prefab.
    EXPECT_EQ(engine::Resources::LoadText("Config"), "{\"a\":1}");
    EXPECT_FALSE(engine::Resources::LoadText("Nope"));
    ASSERT_NE(engine::Resources::LoadTemplate("Prefabs/Box"), nullptr);
    // Covers a leading climb, an absolute path, a backslash, a climb after a real folder and an
    // empty name. Each gives the same false result as an unknown name.
    for (auto bad : {"../secret", "/etc/passwd", "a\\b", "Prefabs/../../secret", ""})
        EXPECT_FALSE(engine::Resources::LoadText(bad)) << bad;
}

TEST_F(AppTest, OpenUrlOnlyStartsHttpLinksWithoutAShell) {
    auto marker = dir_ / "opened.txt";
    auto script = dir_ / "opener.sh";
    // Appends its first argument unchanged as one line, so a second launch would show up as an
    // extra line.
    Write(script, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> " + marker.string() + "\n");
    fs::permissions(script, fs::perms::owner_all);
    engine::Application::SetUrlOpener(script.string());
    EXPECT_FALSE(engine::Application::OpenURL("file:///etc/passwd"));
    EXPECT_FALSE(engine::Application::OpenURL("javascript:alert(1)"));
    // A shell would split this at the semicolon and expand the parentheses; the opener must
    // receive it as one literal argument.
    EXPECT_TRUE(engine::Application::OpenURL("https://example.com/a?b=1;$(rm -rf x)"));
    // The opener runs on its own, so wait up to 100 × 20 ms = 2 s for its file to appear.
    for (int i = 0; i < 100 && !fs::exists(marker); ++i) usleep(20000);
    std::string got;
    // The redirection creates the file before printf fills it, so allow up to 1 s more for the
    // content.
    for (int i = 0; i < 50; ++i) {
        if (!engine::ReadWholeFile(marker.string(), got)) got.clear();
        if (!got.empty()) break;
        usleep(20000);
    }
    EXPECT_EQ(got, "https://example.com/a?b=1;$(rm -rf x)\n");
    engine::Application::SetUrlOpener((dir_ / "missing-opener").string());
    EXPECT_FALSE(engine::Application::OpenURL("http://x"));
    EXPECT_TRUE(log_->Contains("no link opener available"));
    engine::Application::SetUrlOpener("xdg-open");
}

// The data folder derived from "identifier" stays one folder below its base; with a data folder
// given, the identifier is only a name.
TEST_F(AppTest, DerivedDataFolderNeedsAPlainIdentifier) {
    struct Row {
        std::string identifier;
        bool derivable;
    };
    // Dots inside a name are harmless, so a..b passes. A lone dot or an empty name would give the
    // base itself, two dots its parent, and a slash a second level; a line break is refused too.
    for (const Row& row :
         {Row{"com.test.app", true}, Row{"a..b", true}, Row{"../up", false}, Row{"a/b", false},
          Row{"..", false}, Row{".", false}, Row{"", false}, Row{"a\nb", false}}) {
        SCOPED_TRACE(row.identifier);
        // Dumping through the JSON library escapes the line break in the last row, so the file
        // parses and the identifier itself is what gets judged.
        Write(dir_ / "app/player.json", nlohmann::json{{"identifier", row.identifier}}.dump());
        const std::string app = (dir_ / "app").string();
        if (row.derivable) {
            EXPECT_NO_THROW(
                engine::Application::Configure({app, "", engine::RuntimePlatform::Android}));
            EXPECT_EQ(fs::path(engine::Application::DataPath()).filename(), row.identifier);
        } else {
            EXPECT_THROW(
                engine::Application::Configure({app, "", engine::RuntimePlatform::Android}),
                std::runtime_error);
        }
        // The same identifiers, good and bad, are accepted here because the given folder is used
        // unchanged.
        EXPECT_NO_THROW(engine::Application::Configure(
            {app, (dir_ / "data").string(), engine::RuntimePlatform::Android}));
        EXPECT_EQ(engine::Application::DataPath(), (dir_ / "data").string());
    }
}
