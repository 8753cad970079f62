// The boot object's start-up: platform table, channel id, Config faults, device id, log switch,
// survival across scene loads, the hand-over to the update check and the teardown.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "LauncherFixture.h"
#include "core/Errors.h"
#include "core/LoadMsg.h"
#include "core/MsgManager.h"
#include "core/NoticeMsg.h"
#include "core/SdkCallbackMsg.h"
#include "launcher/Init.h"

using engine::RuntimePlatform;
using engine::packages::PlayMode;

// Whether the boot object's bus handlers are subscribed: a probe subscribed after them removes
// the handler during a publish, which fails that walk only when the handler was there.
struct InitTestAccess {
    // `target` is built from the same object and method as the boot object's own handler, so it
    // stands for that subscription. The handlers ahead of the probe receive `message` first, so
    // the boot object's handler really runs when it is subscribed. Pass a message that it can take
    // without side effects.
    template <class T, class M>
    static bool Subscribed(Init* init, M method, const T& message) {
        MsgHandler<T> target(init, method);
        MsgHandler<T> probe([target](const T&) { MsgManager::Unsubscribe<T>(target); });
        MsgManager::Subscribe<T>(probe);
        bool removed = false;
        try {
            MsgManager::Publish(message);
        } catch (const InvalidOperationError&) {
            // The walk found its handler list changed, so the handler was there and the probe has
            // just removed it. If it was absent, the probe's Unsubscribe removed nothing and the
            // publish ended normally.
            removed = true;
        }
        // The probe goes before the handler is restored, or the next publish of this type would
        // remove the handler again.
        MsgManager::Unsubscribe<T>(probe);
        // Puts the removed handler back so that asking does not change the answer. It now stands
        // at the end of the subscription order.
        if (removed) MsgManager::Subscribe<T>(target);
        return removed;
    }
    // Progress and SDK messages change nothing in the boot object, so they can be probed any time.
    static bool LoadingSubscribed(Init* init) {
        return Subscribed<LoadMsg>(init, &Init::MsgLoading, LoadMsg(0, 0.f));
    }
    static bool SdkSubscribed(Init* init) {
        return Subscribed<SdkCallbackMsg>(init, &Init::SdkChatCallback, SdkCallbackMsg("{}"));
    }
    // Unlike the other two probes, this message would reach a live notice handler as a real
    // notice. The tests here call it just where they expect no subscription.
    static bool NoticeSubscribed(Init* init) {
        return Subscribed<NoticeMsg>(init, &Init::MsgNotice, NoticeMsg(0, "probe", nullptr));
    }
};

namespace {

using launchertest::FakeJava;

// Shared base for the start-up tests. A test configures the platform, writes its input files and
// installs the fake Java side, and only then calls Boot() and RunStart(), because start-up reads
// these inputs while the frames run.
class InitTest : public launchertest::LauncherTest {
protected:
    // The scene's bridge and boot objects; the start runs at the next frame.
    Init* Boot() {
        // The bridge object is created along with the boot object because start-up stops with a
        // failure when there is no SdkManager.
        engine::SceneObject::Create("SdkManager")->AddComponent<SdkManager>();
        init_ = engine::SceneObject::Create("Init")->AddComponent<Init>();
        return init_;
    }
    // Runs frames until the start-up has handed over or failed (at most 5 s of loop time).
    void RunStart() {
        // Waiting for a failure as well keeps the fault tests from using up the full time limit.
        // The loop can also end by timeout, so callers still have to check HandedOver().
        engine::FrameLoop::Instance().RunUntil(
            [&] { return HandedOver() || !sink_->Unhandled().empty(); }, 5.0);
    }
    // The hand-over is recognised by Java method 33 among the calls recorded by the fake. This
    // needs `java_.Install()` before the start. Calls left from an earlier start would also count,
    // so tests that boot repeatedly reset the fake.
    bool HandedOver() const {
        auto m = java_.Methods();
        return std::find(m.begin(), m.end(), 33) != m.end();
    }
    // Returns the position of the first line equal to `text`, or the number of lines when there is
    // none. A missing line thus compares as later than every line that was logged.
    size_t IndexOf(const std::string& text) const {
        auto t = Texts();
        return static_cast<size_t>(std::find(t.begin(), t.end(), text) - t.begin());
    }

    // The fake is a member, so it outlives a TearDown() and SetUp() called by hand within a test
    // and keeps its recorded calls.
    FakeJava java_;
    Init* init_ = nullptr;
};

// What start-up must produce on one platform. An empty `osS` means that start-up leaves the
// operating system name unset, and `channel` tells whether the channel file or the Config value
// won.
struct PlatformRow {
    RuntimePlatform platform;
    const char* goLine;
    bool readsFile;
    std::optional<std::string> osS;
    PlayMode playMode;
    const char* channel;
};

// A failing row names its platform (gtest would print the row's bytes).
static void PrintTo(const PlatformRow& row, std::ostream* os) {
    *os << engine::PlatformName(row.platform);
}

// InitTest is a plain fixture, so the parameter interface is added beside it instead of deriving
// from TestWithParam.
class PlatformTableTest : public InitTest, public ::testing::WithParamInterface<PlatformRow> {};

TEST_P(PlatformTableTest, Row) {
    const PlatformRow& row = GetParam();
    Configure(row.platform);
    // The file exists on every platform, so a row that ends with "cfgchan" shows that the file was
    // ignored and not that it was absent.
    WriteChannelFile("filechan");
    java_.Install();
    Boot();
    RunStart();
    ASSERT_TRUE(HandedOver()) << ::testing::PrintToString(Texts());
    EXPECT_TRUE(Logged(row.goLine));
    // Both lines share the same beginning, and the platforms that read no file log it with nothing
    // after the colon. The second check relies on Logged() matching a whole line, as the beginning
    // alone is present in either case.
    EXPECT_EQ(Logged("传入渠道号：filechan"), row.readsFile);
    EXPECT_EQ(Logged("传入渠道号："), !row.readsFile);
    EXPECT_EQ(BaseInfo::OsS(), row.osS);
    EXPECT_EQ(BaseInfo::PlayMode(), row.playMode);
    EXPECT_EQ(BaseInfo::Channelid(), row.channel);
    EXPECT_TRUE(Logged(engine::PlatformName(row.platform)));
    EXPECT_TRUE(sink_->Unhandled().empty());
}

// Reading the file and using it are separate. The three desktop players read "filechan" and log
// it, yet keep the Config's "cfgchan", and Android is the one row where the file's value wins.
INSTANTIATE_TEST_SUITE_P(
    Platforms, PlatformTableTest,
    ::testing::Values(PlatformRow{RuntimePlatform::WindowsEditor, "go editor", false, std::nullopt,
                                  PlayMode::EditorSimulation, "cfgchan"},
                      PlatformRow{RuntimePlatform::OSXEditor, "go editor", false, std::nullopt,
                                  PlayMode::EditorSimulation, "cfgchan"},
                      PlatformRow{RuntimePlatform::WebGLPlayer, "go webgl", false, "webgl",
                                  PlayMode::Web, "cfgchan"},
                      PlatformRow{RuntimePlatform::IPhonePlayer, "go webgl", false, "ios",
                                  PlayMode::Host, "cfgchan"},
                      PlatformRow{RuntimePlatform::Android, "go phone", true, "android",
                                  PlayMode::Host, "filechan"},
                      PlatformRow{RuntimePlatform::WindowsPlayer, "go phone", true, std::nullopt,
                                  PlayMode::EditorSimulation, "cfgchan"},
                      PlatformRow{RuntimePlatform::OSXPlayer, "go phone", true, std::nullopt,
                                  PlayMode::EditorSimulation, "cfgchan"},
                      PlatformRow{RuntimePlatform::LinuxPlayer, "go phone", true, std::nullopt,
                                  PlayMode::EditorSimulation, "cfgchan"}),
    [](const auto& info) {
        // gtest accepts only letters, digits and underscores in a test name, so the hyphens of the
        // platform names are replaced.
        std::string name = engine::PlatformName(info.param.platform);
        std::replace(name.begin(), name.end(), '-', '_');
        return name;
    });

TEST_F(InitTest, PlayModeUnchangedOnOtherPlayers) {
    // "Unchanged" means what BaseInfo held before: another launch value stays.
    BaseInfo::PlayMode(PlayMode::Offline);
    // Both values are set before Boot() and differ from what the platform table shows for
    // LinuxPlayer, so a start-up that wrote either one would be noticed.
    BaseInfo::OsS("kept");
    Configure(RuntimePlatform::LinuxPlayer);
    java_.Install();
    Boot();
    RunStart();
    EXPECT_EQ(BaseInfo::PlayMode(), PlayMode::Offline);
    EXPECT_EQ(BaseInfo::OsS(), "kept");
}

// `file` holds the raw bytes of the channel file and `channel` the id that must be left after
// decoding, choosing and cleaning.
struct CleanRow {
    std::string file;
    std::string channel;
};

// Runs the cleaning through the whole start-up, which adds the choice between file and Config.
// That choice looks at the raw text: "   \n" is not empty, so it beats "cfgchan" and then cleans
// to an empty id, while a file of zero bytes leaves "cfgchan" in place.
TEST_F(InitTest, AndroidChannelFileIsCleaned) {
    const std::vector<CleanRow> rows = {
        {"  *abc?\r\n", "abc"},
        {"\n*abc", "*abc"},
        {"12?34", "1234"},
        {"1\t2", "12"},
        {"   \n", ""},    // not empty: it replaces the Config value and cleans to nothing
        {"", "cfgchan"},  // empty file: the Config value
        {"\xEF\xBB\xBF"
         "gf\n",
         "gf"},
        {"a\xFF", "a\xEF\xBF\xBD"},  // not UTF-8: read as text with a replacement character
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(::testing::PrintToString(row.file));
        // Each row needs a start from scratch, so the fixture is taken down and set up again by
        // hand. gtest does this only between tests.
        TearDown();
        SetUp();
        Configure(RuntimePlatform::Android);
        WriteChannelFile(row.file);
        // The previous row's calls contain method 33. Without a new fake HandedOver() would be
        // true at once and RunStart() would return before this row had started.
        java_ = FakeJava();
        java_.Install();
        Boot();
        RunStart();
        ASSERT_TRUE(HandedOver());
        EXPECT_EQ(BaseInfo::Channelid(), row.channel);
    }
}

// On the web the page's channel id and package name may stand in for missing Config keys. Both are
// set before Boot(), and the id passes through the same cleaning: "  *abc?\r\n" becomes "abc". The
// version still comes from the Config.
TEST_F(InitTest, WebPageChannelWinsAndIsCleaned) {
    Configure(RuntimePlatform::WebGLPlayer);
    WriteConfig(R"({"enableLog": true, "centerUrl": "http://127.0.0.1:1/", "visitor": false,
                    "Encrypt": 1, "version": "9.9.9"})");  // neither "channelId" nor "pkg"
    BaseInfo::Channelid("  *abc?\r\n");
    BaseInfo::Pkg("com.page.pkg");
    java_.Install();
    Boot();
    RunStart();
    ASSERT_TRUE(HandedOver()) << ::testing::PrintToString(Texts());
    EXPECT_EQ(BaseInfo::Channelid(), "abc");
    EXPECT_EQ(BaseInfo::Pkg(), "com.page.pkg");
    EXPECT_EQ(BaseInfo::Version(), "9.9.9");
}

TEST_F(InitTest, IdentityOutsideTheWebComesFromTheApp) {
    Configure(RuntimePlatform::IPhonePlayer);
    // This value must be overwritten by the app's own package name, in contrast to the web test
    // above.
    BaseInfo::Pkg("com.page.pkg");  // only the web keeps a page value
    java_.Install();
    Boot();
    RunStart();
    EXPECT_EQ(BaseInfo::Pkg(), "com.test.app");
    EXPECT_EQ(BaseInfo::Version(), "2.3.4");
    EXPECT_TRUE(Logged("系统 pkg：com.test.app  赋值：com.test.app"));
    EXPECT_EQ(BaseInfo::UrlCenter(), "http://127.0.0.1:1/");
    EXPECT_TRUE(BaseInfo::Visitor());
    EXPECT_EQ(BaseInfo::Encrypt(), 7);
    EXPECT_EQ(BaseInfo::Lan(), "en");
    EXPECT_EQ(BaseInfo::Hv(), "1");
    EXPECT_EQ(BaseInfo::Uuid(), "1");
    EXPECT_TRUE(BaseInfo::EnableLog());
    EXPECT_EQ(BaseInfo::Data()["Fb"], "");
}

// Checks the sequence of log lines on the platform that uses the channel file, from the platform
// branch to the final channel id.
TEST_F(InitTest, AndroidLinesInOrder) {
    Configure(RuntimePlatform::Android);
    WriteChannelFile("filechan");
    java_.Install();
    Boot();
    RunStart();
    const std::vector<std::string> order = {"go phone",
                                            "初始化数据",
                                            "系统 pkg：com.test.app  赋值：com.test.app",
                                            "传入渠道号：filechan",
                                            "从 streaming 中获取渠道号：filechan",
                                            "最终渠道号：filechan"};
    // Compares neighbours only. A line missing from the middle gets the index one past the end,
    // which passes here as the later one but fails in the next step as the earlier one.
    for (size_t i = 1; i < order.size(); ++i)
        EXPECT_LT(IndexOf(order[i - 1]), IndexOf(order[i])) << order[i];
    // The working copy is logged after the choice, with the file's channel id in it.
    const auto texts = Texts();
    // The copy is expected directly after the final channel id. If that line is missing, IndexOf()
    // returns the number of lines and this becomes one more, so the ASSERT below stops the test
    // before the list is indexed out of range.
    const size_t json = IndexOf("最终渠道号：filechan") + 1;
    ASSERT_LT(json, texts.size());
    EXPECT_NE(texts[json].find(R"("channelId":"filechan")"), std::string::npos) << texts[json];
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "android"), 1);
}

TEST_F(InitTest, FailedChannelFileReadUsesConfig) {
    Configure(RuntimePlatform::Android);  // no cidCfg.txt in the streaming folder
    java_.Install();
    Boot();
    RunStart();
    ASSERT_TRUE(HandedOver());
    auto entries = sink_->Entries();
    // Only the beginning is compared because the rest is the cause of the failed read. The size
    // check further down makes sure that some cause follows. Start-up still hands over, with the
    // Config's channel id.
    auto it = std::find_if(entries.begin(), entries.end(), [](const engine::LogEntry& e) {
        return e.text.rfind("Error loading config: ", 0) == 0;
    });
    ASSERT_NE(it, entries.end());
    EXPECT_EQ(it->level, engine::LogLevel::Error);
    EXPECT_GT(it->text.size(), std::string("Error loading config: ").size());
    EXPECT_EQ(BaseInfo::Channelid(), "cfgchan");
}

// `named` is the part of the message that tells a maintainer which key, or which resource, is at
// fault.
struct FaultRow {
    const char* name;
    std::optional<std::string> config;  // none: no Config resource
    RuntimePlatform platform;
    const char* named;  // what the failure names
};

TEST_F(InitTest, ConfigFaultsStopStartUpWithOneFailureNamingTheKey) {
    // These keys come without braces, so each row can wrap them and leave out or spoil just the
    // key it tests.
    const std::string base =
        R"("enableLog": true, "centerUrl": "http://127.0.0.1:1/", "visitor": true)";
    // Wrong types count as faults like missing keys do: a text for "enableLog" or a number for
    // "centerUrl" is not converted. "Encrypt" has to be a whole number from 0 to 255, so 256, -1
    // and 1.5 are refused. The web rows need "version" and "pkg" because no page value has been
    // set for them.
    const std::vector<FaultRow> rows = {
        {"missing", std::nullopt, RuntimePlatform::Android, "\"Config\""},
        {"not an object", "[1, 2]", RuntimePlatform::Android, "JSON object"},
        {"not JSON", "{enableLog: true", RuntimePlatform::Android, "JSON object"},
        {"no enableLog", R"({"centerUrl": "u/", "channelId": "c", "visitor": true, "Encrypt": 1})",
         RuntimePlatform::Android, "\"enableLog\""},
        {"no centerUrl", R"({"enableLog": true, "channelId": "c", "visitor": true, "Encrypt": 1})",
         RuntimePlatform::Android, "\"centerUrl\""},
        {"no channelId", "{" + base + R"(, "Encrypt": 1})", RuntimePlatform::LinuxPlayer,
         "\"channelId\""},
        {"no visitor", R"({"enableLog": true, "centerUrl": "u/", "channelId": "c", "Encrypt": 1})",
         RuntimePlatform::Android, "\"visitor\""},
        {"no Encrypt", "{" + base + R"(, "channelId": "c"})", RuntimePlatform::Android,
         "\"Encrypt\""},
        {"Encrypt 256", "{" + base + R"(, "channelId": "c", "Encrypt": 256})",
         RuntimePlatform::Android, "\"Encrypt\""},
        {"Encrypt -1", "{" + base + R"(, "channelId": "c", "Encrypt": -1})",
         RuntimePlatform::Android, "\"Encrypt\""},
        {"Encrypt 1.5", "{" + base + R"(, "channelId": "c", "Encrypt": 1.5})",
         RuntimePlatform::Android, "\"Encrypt\""},
        {"enableLog text",
         R"({"enableLog": "yes", "centerUrl": "u/", "channelId": "c", "visitor": true, "Encrypt": 1})",
         RuntimePlatform::Android, "\"enableLog\""},
        {"centerUrl number",
         R"({"enableLog": true, "centerUrl": 5, "channelId": "c", "visitor": true, "Encrypt": 1})",
         RuntimePlatform::Android, "\"centerUrl\""},
        {"web without version", "{" + base + R"(, "channelId": "c", "Encrypt": 1, "pkg": "p"})",
         RuntimePlatform::WebGLPlayer, "\"version\""},
        {"web without pkg", "{" + base + R"(, "channelId": "c", "Encrypt": 1, "version": "1"})",
         RuntimePlatform::WebGLPlayer, "\"pkg\""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Starts each row with fresh fixture state, so a failure logged by the previous row cannot
        // be counted again.
        TearDown();
        SetUp();
        if (row.config)
            WriteConfig(*row.config);
        else
            RemoveConfig();
        Configure(row.platform);
        java_ = FakeJava();
        java_.Install();
        Init* init = Boot();
        RunStart();
        // RunStart() returns at the first failure. The extra frames give a start-up that tries
        // again the time to report a second one, which the exact count below would catch.
        engine::FrameLoop::Instance().RunFrames(10);
        auto failures = sink_->Unhandled();
        ASSERT_EQ(failures.size(), 1u) << ::testing::PrintToString(Texts());
        EXPECT_NE(failures[0].text.find(row.named), std::string::npos) << failures[0].text;
        EXPECT_FALSE(HandedOver());
        // After a fault none of the three bus handlers may be subscribed, although the boot object
        // itself stays alive.
        EXPECT_FALSE(InitTestAccess::NoticeSubscribed(init));
        EXPECT_FALSE(InitTestAccess::LoadingSubscribed(init));
        EXPECT_FALSE(InitTestAccess::SdkSubscribed(init));
        EXPECT_FALSE(init->Destroyed());
    }
}

// Start-up stores the fields as it reads them, and "Encrypt": 256 is the first fault here. The
// centre URL, channel id and visitor flag are therefore already set, while the device id, which is
// asked for later, is still empty and no Java call has been made.
TEST_F(InitTest, FieldsBeforeTheFaultKeepTheirValues) {
    WriteConfig(
        R"({"enableLog": true, "centerUrl": "http://c/", "channelId": "ch", "visitor": true, "Encrypt": 256})");
    Configure(RuntimePlatform::IPhonePlayer);
    java_.Install();
    Boot();
    RunStart();
    EXPECT_EQ(BaseInfo::UrlCenter(), "http://c/");
    EXPECT_EQ(BaseInfo::Channelid(), "ch");
    EXPECT_TRUE(BaseInfo::Visitor());
    EXPECT_EQ(BaseInfo::Deviceid(), std::nullopt);
    EXPECT_TRUE(java_.calls.empty());
}

// Both ends of the allowed range must be accepted, as the counterpart to the rows with -1 and 256
// in the fault table.
TEST_F(InitTest, EncryptRangeEnds) {
    for (int value : {0, 255}) {
        SCOPED_TRACE(value);
        TearDown();
        SetUp();
        WriteConfig(R"({"enableLog": true, "centerUrl": "http://127.0.0.1:1/", "channelId": "c",
                        "visitor": false, "Encrypt": )" +
                    std::to_string(value) + "}");
        Configure(RuntimePlatform::OSXEditor);
        // Drops the calls of the run with 0, so that the hand-over seen for 255 is its own.
        java_ = FakeJava();
        java_.Install();
        Boot();
        RunStart();
        EXPECT_TRUE(HandedOver());
        EXPECT_EQ(BaseInfo::Encrypt(), value);
        EXPECT_TRUE(sink_->Unhandled().empty());
    }
}

TEST_F(InitTest, MissingSdkBridgeStopsStartUp) {
    Configure(RuntimePlatform::OSXEditor);
    // Creates the boot object directly, since Boot() would add the bridge whose absence is tested.
    init_ = engine::SceneObject::Create("Init")->AddComponent<Init>();
    // The start runs in the first of these frames. The other two show that the failure is not
    // repeated.
    engine::FrameLoop::Instance().RunFrames(3);
    auto failures = sink_->Unhandled();
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_NE(failures[0].text.find("SdkManager"), std::string::npos) << failures[0].text;
    EXPECT_FALSE(InitTestAccess::LoadingSubscribed(init_));
}

// A required template that is missing or lacks its component stops start-up once, before any
// request: a server's notice could not be shown, and its request would be sent every 2 s.
TEST_F(InitTest, MissingOrWrongTemplateStopsStartUpOnceBeforeTheUpdateCheck) {
    // `file` is the name of a prefab without its extension. `error` is searched for inside the
    // failure text, so a row may give just its beginning.
    struct Case {
        const char* name;
        const char* file;
        std::string text;  // "": the file is removed
        std::string error;
    };
    const std::vector<Case> cases = {
        {"no notice dialog", "BaseUISysTip", "",
         "Init::HandOver(): the built-in template \"Prefabs/BaseUISysTip\" is missing; expected "
         "resources/Prefabs/BaseUISysTip.prefab in the app folder"},
        {"no loading screen", "LoadingMap", "",
         "Init::HandOver(): the built-in template \"Prefabs/LoadingMap\" is missing"},
        {"notice dialog without its component", "BaseUISysTip", R"({"name": "BaseUISysTip"})",
         "Init::HandOver(): the built-in template \"Prefabs/BaseUISysTip\" has no BaseSysTip "
         "component on its root"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto prefabs = dir_ / "resources" / "Prefabs";
        const auto file = prefabs / (std::string(c.file) + ".prefab");
        // The fixture is not rebuilt between the rows, so the prefab is kept here and written back
        // at the end of the row. Otherwise the next row would start with two broken templates and
        // might report the wrong one.
        const std::string original = [&] {
            std::ifstream in(file);
            return std::string(std::istreambuf_iterator<char>(in), {});
        }();
        if (c.text.empty())
            std::filesystem::remove(file);
        else
            std::ofstream(file) << c.text;
        Configure(RuntimePlatform::Android);
        // Removes the failure of the previous row, as exactly one is expected below.
        sink_->Clear();
        java_.Install();
        Boot();
        // Five seconds of loop time cover two of the 2-second retry periods, so a repeated request
        // or a repeated failure would show up.
        engine::FrameLoop::Instance().RunFor(5);
        const auto failures = sink_->Unhandled();
        ASSERT_EQ(failures.size(), 1u) << ::testing::PrintToString(Texts());
        EXPECT_NE(failures[0].text.find(c.error), std::string::npos) << failures[0].text;
        EXPECT_FALSE(HandedOver()) << "no update check was sent";
        EXPECT_FALSE(InitTestAccess::NoticeSubscribed(init_));
        // The objects go after the last probe of `init_` and before the next Boot(), so two boot
        // objects do not run side by side.
        engine::SceneObject::ClearAll();
        java_.calls.clear();
        std::ofstream(file) << original;
    }
}

// "check/update" is appended to "centerUrl" directly: one without the trailing slash is named
// in a warning at start-up.
TEST_F(InitTest, CenterUrlWithoutTrailingSlashIsWarnedAbout) {
    // The two URLs differ only in the final slash, so the warning can depend on nothing else.
    struct Case {
        const char* url;
        bool warned;
    };
    for (const Case c :
         {Case{"http://127.0.0.1:1/api/", false}, Case{"http://127.0.0.1:1/api", true}}) {
        SCOPED_TRACE(c.url);
        WriteConfig(std::string(R"({"enableLog": true, "centerUrl": ")") + c.url +
                    R"(", "channelId": "c", "visitor": true, "Encrypt": 1})");
        Configure(RuntimePlatform::Android);
        sink_->Clear();
        java_.Install();
        Boot();
        RunStart();
        ASSERT_TRUE(HandedOver());
        // The expected text joins the URL and the path just as start-up does: a URL ending in
        // "/api" leads to "/apicheck/update". The same text is built for the URL with the slash,
        // where it must not appear.
        const std::string warning =
            std::string("Init::InitSysInfo(): Config \"centerUrl\" \"") + c.url +
            "\" does not end with \"/\", so the update check goes to \"" + c.url + "check/update\"";
        bool found = false;
        // Compares the beginning of each line, which leaves room for further advice at the end of
        // the warning.
        for (const auto& t : Texts()) found = found || t.rfind(warning, 0) == 0;
        EXPECT_EQ(found, c.warned) << ::testing::PrintToString(Texts());
        engine::SceneObject::ClearAll();
        // Forgets the first URL's hand-over, which would otherwise end the second RunStart() too
        // early.
        java_.calls.clear();
    }
}

TEST_F(InitTest, DeviceIdFromSdkMethodZero) {
    Configure(RuntimePlatform::Android);
    // The fake returns this text to its caller, and it has to arrive unchanged as the device id.
    java_.answer = "device-42";
    java_.Install();
    Boot();
    RunStart();
    EXPECT_EQ(BaseInfo::Deviceid(), "device-42");
    // An ASSERT, because front() on an empty list is undefined. The size check on the arguments
    // protects the indexing below in the same way.
    ASSERT_FALSE(java_.calls.empty());
    const auto& first = java_.calls.front();
    EXPECT_EQ(first.className, "com.vorn.Sdk.SdkBridge");
    EXPECT_EQ(first.method, "callSdkInfo");
    ASSERT_EQ(first.args.size(), 3u);
    EXPECT_EQ(first.args[0], engine::JavaValue(int32_t{0}));
    EXPECT_EQ(first.args[1], engine::JavaValue(std::string()));
    EXPECT_EQ(first.args[2], engine::JavaValue(std::string("SdkManager")));
    // The whole list is compared: up to the hand-over there are exactly two calls, and the device
    // id is asked for first.
    EXPECT_EQ(java_.Methods(), (std::vector<int32_t>{0, 33}));
}

TEST_F(InitTest, WithoutJavaSideTheDeviceIdIsNone) {
    Configure(RuntimePlatform::Android);
    Boot();
    // No fake is installed here, so method 33 can never be recorded and RunStart() would wait out
    // its limit. The logged platform name serves as the sign of progress instead.
    engine::FrameLoop::Instance().RunUntil([&] { return Logged("android"); }, 5.0);
    EXPECT_EQ(BaseInfo::Deviceid(), std::nullopt);
    EXPECT_EQ(BaseInfo::OsS(), "android");
    EXPECT_TRUE(sink_->Unhandled().empty());
}

// The switch takes effect when the Config is read, so lines logged before that remain. On this
// platform these are the branch line and the failed read of the channel file, and everything later
// must be silent.
TEST_F(InitTest, EnableLogFalseSilencesFromTheSwitchOn) {
    WriteConfig(R"({"enableLog": false, "centerUrl": "http://127.0.0.1:1/", "channelId": "c",
                    "visitor": false, "Encrypt": 3})");
    Configure(RuntimePlatform::LinuxPlayer);  // no cidCfg.txt: the read error comes first
    java_.Install();
    Boot();
    RunStart();
    ASSERT_TRUE(HandedOver());
    // Three more seconds leave time for a failed update check and its retry, whose error lines
    // must not appear either.
    engine::FrameLoop::Instance().RunFor(3.0);
    const auto texts = Texts();
    ASSERT_EQ(texts.size(), 2u) << ::testing::PrintToString(texts);
    EXPECT_EQ(texts[0], "go phone");
    EXPECT_EQ(texts[1].rfind("Error loading config: ", 0), 0u);
    EXPECT_FALSE(engine::Log::Enabled());
    EXPECT_FALSE(DebugHelper::IsDebug);
    EXPECT_FALSE(BaseInfo::EnableLog());
}

// Follows the start-up into the update check. Two failure lines are required because a single one
// would not show that the check is repeated.
TEST_F(InitTest, HandOverReachesTheUpdateCheck) {
    Configure(RuntimePlatform::Android);
    java_.Install();
    Init* init = Boot();
    RunStart();
    ASSERT_TRUE(HandedOver());
    EXPECT_TRUE(InitTestAccess::LoadingSubscribed(init));
    EXPECT_TRUE(InitTestAccess::SdkSubscribed(init));
    // Nothing listens on port 1: the check fails and is retried every 2 seconds.
    engine::FrameLoop::Instance().RunUntil(
        [&] {
            auto t = Texts();
            return std::count_if(t.begin(), t.end(), [](const std::string& s) {
                       return s.rfind("请求更新失败！", 0) == 0;
                   }) >= 2;
        },
        10.0);
    // The lines are fetched again because the wait may have ended by its 10-second limit, in which
    // case the count below fails.
    auto t = Texts();
    EXPECT_GE(std::count_if(t.begin(), t.end(),
                            [](const std::string& s) { return s.rfind("请求更新失败！", 0) == 0; }),
              2);
    EXPECT_FALSE(Logged("check update is Ok!"));
}

TEST_F(InitTest, SurvivesSceneLoadsAndUnsubscribesWhenDestroyed) {
    Configure(RuntimePlatform::OSXEditor);
    java_.Install();
    Init* init = Boot();
    RunStart();
    // The scene change removes the bridge object, while the boot object stays together with its
    // subscriptions.
    engine::SceneObject::UnloadScene();
    ASSERT_NE(engine::SceneObject::Find("Init"), nullptr);
    EXPECT_EQ(engine::SceneObject::Find("SdkManager"), nullptr);
    EXPECT_TRUE(InitTestAccess::LoadingSubscribed(init));

    engine::SceneObject::Destroy(init->Object());
    // The destruction is given one frame to finish before the handlers are probed. A handler still
    // subscribed after that would leave the bus calling into an object that no longer exists.
    engine::FrameLoop::Instance().RunFrames(1);
    // `init` is gone; the probes only compare the address.
    EXPECT_FALSE(InitTestAccess::LoadingSubscribed(init));
    EXPECT_FALSE(InitTestAccess::SdkSubscribed(init));
    EXPECT_FALSE(InitTestAccess::NoticeSubscribed(init));
}

}  // namespace
