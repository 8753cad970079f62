/*
 * Checks the text dump of a process-wide settings record and the JSON object kept beside it. Each
 * test starts from values reset by the fixture, sets some through the static setters, then
 * compares the string CvtString returns and, where it matters, the entries in the memory sink.
 * EnableLog has to be turned on before a dump, because CvtString gives an empty text without it. A
 * full dump has 19 lines, a heading and 18 fields, and several tests address fields by their index
 * in it.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "core/BaseInfo.h"
#include "core/LogCapture.h"

namespace {

using engine::LogLevel;
using engine::packages::PlayMode;

// The record is process-wide: every test starts from the unset state, through the setters.
class BaseInfoTest : public LogCaptureTest {
protected:
    // The base fixture goes first, since it installs the sink and turns the log switches on.
    // EnableLog is left false here, so each test that wants a dump turns it on itself. A field
    // added to the record needs a reset here too, or its value carries over into the next test.
    void SetUp() override {
        LogCaptureTest::SetUp();
        BaseInfo::OsS(std::nullopt);
        BaseInfo::UrlCenter(std::nullopt);
        BaseInfo::ForceIsUpdate(false);
        BaseInfo::ForceUpdateUrl(std::nullopt);
        BaseInfo::ForceUpdateContent(std::nullopt);
        BaseInfo::Version(std::nullopt);
        BaseInfo::Deviceid(std::nullopt);
        BaseInfo::Lan(std::nullopt);
        BaseInfo::Channelid(std::nullopt);
        BaseInfo::EnableLog(false);
        BaseInfo::Visitor(false);
        BaseInfo::Hv(std::nullopt);
        BaseInfo::Uuid(std::nullopt);
        BaseInfo::IsApproved(false);
        BaseInfo::Pkg(std::nullopt);
        BaseInfo::Fb(std::nullopt);
        BaseInfo::PlayMode(PlayMode::EditorSimulation);
        BaseInfo::Encrypt(0);
        BaseInfo::Data() = nlohmann::json::object();  // clears the one object, keeps it
    }

    // Splits at line feeds only, so a carriage return would stay in its line. An empty text gives
    // no lines, and a final line feed adds no empty line, which is why the first dump test
    // compares the whole string.
    static std::vector<std::string> Lines(const std::string& text) {
        std::vector<std::string> lines;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
};

TEST_F(BaseInfoTest, DumpWithEveryFieldUnset) {
    // The one field that cannot stay at its reset value here, as the dump would be empty; hence
    // the True in the expected text.
    BaseInfo::EnableLog(true);
    const std::string expected =
        "[Lable Base]BaseInfo Debug\n"
        "OsS:\n"
        "UrlCenter:\n"
        "Version:\n"
        "Deviceid:\n"
        "Lan:\n"
        "Channelid:\n"
        "EnableLog:True\n"
        "Visitor:False\n"
        "Hv:\n"
        "Uuid:\n"
        "IsApproved:False\n"
        "Pkg:\n"
        "Fb:\n"
        "PlayMode:EditorSimulation\n"
        "Encrypt:0\n"
        "ForceIsUpdate:False\n"
        "ForceUpdateUrl:\n"
        "ForceUpdateContent:";
    EXPECT_EQ(BaseInfo::CvtString(), expected);
    auto entries = sink_->Entries();
    ASSERT_EQ(entries.size(), 1u);  // one entry, not one per line
    EXPECT_EQ(entries[0].level, LogLevel::Info);
    EXPECT_EQ(entries[0].text, expected);
}

TEST_F(BaseInfoTest, DumpWithEveryFieldSetShowsEachValueOnItsOwnLine) {
    // The setters run in a different order from the dump: ForceIsUpdate is set third but printed
    // seventeenth. The expected lines therefore prove a fixed order of fields, not the order of
    // assignment.
    BaseInfo::OsS("android");
    BaseInfo::UrlCenter("https://center.example/");
    BaseInfo::ForceIsUpdate(true);
    BaseInfo::ForceUpdateUrl("https://store.example/app");
    // Text outside ASCII must come out as it is; the escaping tested further down concerns control
    // characters.
    BaseInfo::ForceUpdateContent("请更新");
    BaseInfo::Version("1.2.3");
    BaseInfo::Deviceid("dev-42");
    BaseInfo::Lan("en");
    BaseInfo::Channelid("cid7");
    BaseInfo::EnableLog(true);
    BaseInfo::Visitor(true);
    BaseInfo::Hv("1");
    BaseInfo::Uuid("u1");
    BaseInfo::IsApproved(true);
    BaseInfo::Pkg("com.example.game");
    BaseInfo::Fb("px");
    BaseInfo::PlayMode(PlayMode::Host);
    BaseInfo::Encrypt(255);
    BaseInfo::Data()["skin"] = 2;  // not dumped
    EXPECT_THAT(
        Lines(BaseInfo::CvtString()),
        ::testing::ElementsAre(
            "[Lable Base]BaseInfo Debug", "OsS:android", "UrlCenter:https://center.example/",
            "Version:1.2.3", "Deviceid:dev-42", "Lan:en", "Channelid:cid7", "EnableLog:True",
            "Visitor:True", "Hv:1", "Uuid:u1", "IsApproved:True", "Pkg:com.example.game", "Fb:px",
            "PlayMode:Host", "Encrypt:255", "ForceIsUpdate:True",
            "ForceUpdateUrl:https://store.example/app", "ForceUpdateContent:请更新"));
}

// Texts that the page, the SDK or the server set stay on their own line of the dump, escaped,
// so none can add a line that looks like another field or like a log line.
TEST_F(BaseInfoTest, DumpKeepsOutsideTextsOnTheirLines) {
    BaseInfo::EnableLog(true);
    // Unescaped, this line feed would put a forged "IsApproved:True" on a line of its own.
    BaseInfo::Channelid("c1\nIsApproved:True");
    // Carries a carriage return, a line feed and an escape character that begins a terminal
    // control sequence.
    BaseInfo::ForceUpdateContent("Update now\r\n[info] Entry done >>>> enter game !\x1b[2J");
    const auto lines = Lines(BaseInfo::CvtString());
    // Without escaping, the two line feeds would make 21 lines.
    ASSERT_EQ(lines.size(), 19u);
    EXPECT_EQ(lines[6], "Channelid:c1\\nIsApproved:True");
    // The real field keeps both its place and its value.
    EXPECT_EQ(lines[11], "IsApproved:False");
    EXPECT_EQ(lines[18],
              "ForceUpdateContent:Update now\\r\\n[info] Entry done >>>> enter game !\\x1b[2J");
}

TEST_F(BaseInfoTest, PlayModeAndKeyByteLines) {
    struct Case {
        PlayMode mode;
        uint8_t key;
        std::string modeLine;
        std::string keyLine;
    };
    // The byte is printed as a number, not as a character: 10 must not become a line feed, nor 100
    // the letter d. A mode without a name, such as 9, falls back to its number.
    const std::vector<Case> cases = {
        {PlayMode::EditorSimulation, 0, "PlayMode:EditorSimulation", "Encrypt:0"},
        {PlayMode::Offline, 7, "PlayMode:Offline", "Encrypt:7"},
        {PlayMode::Host, 10, "PlayMode:Host", "Encrypt:10"},
        {PlayMode::Web, 255, "PlayMode:Web", "Encrypt:255"},
        {static_cast<PlayMode>(9), 100, "PlayMode:9", "Encrypt:100"},
    };
    BaseInfo::EnableLog(true);
    for (const Case& c : cases) {
        BaseInfo::PlayMode(c.mode);
        BaseInfo::Encrypt(c.key);
        auto lines = Lines(BaseInfo::CvtString());
        ASSERT_EQ(lines.size(), 19u);
        EXPECT_EQ(lines[14], c.modeLine);
        EXPECT_EQ(lines[15], c.keyLine);
    }
}

// The two switches act at different stages: EnableLog decides whether the text is built and
// returned, IsDebug whether the built text reaches the log. With EnableLog on and IsDebug off the
// caller still gets all 19 lines, but the sink stays empty.
TEST_F(BaseInfoTest, DumpFollowsBothSwitches) {
    struct Case {
        bool enableLog;
        bool isDebug;
        bool built;
        bool printed;
    };
    const std::vector<Case> cases = {
        {false, true, false, false},
        {false, false, false, false},
        {true, false, true, false},  // set apart by the downloaded game code
        {true, true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "EnableLog " << c.enableLog << " IsDebug " << c.isDebug);
        // The rows share one sink, so an entry of the row before would be counted again.
        sink_->Clear();
        BaseInfo::EnableLog(c.enableLog);
        // The base fixture sets this back to true after the test, so the last row's value doesn't
        // leak.
        DebugHelper::IsDebug = c.isDebug;
        const std::string dump = BaseInfo::CvtString();
        EXPECT_EQ(Lines(dump).size(), c.built ? 19u : 0u);
        EXPECT_EQ(sink_->Entries().size(), c.printed ? 1u : 0u);
    }
}

TEST_F(BaseInfoTest, EmptyTextDumpsLikeNoneButStaysDistinct) {
    BaseInfo::EnableLog(true);
    const std::string withNone = BaseInfo::CvtString();
    BaseInfo::OsS("");
    BaseInfo::ForceUpdateContent("");
    // The dump prints nothing after the colon in both cases, so only the getter can tell an empty
    // text from an unset one, as the checks below show.
    EXPECT_EQ(BaseInfo::CvtString(), withNone);
    ASSERT_TRUE(BaseInfo::OsS().has_value());
    EXPECT_EQ(*BaseInfo::OsS(), "");
    EXPECT_FALSE(BaseInfo::UrlCenter().has_value());
}

TEST_F(BaseInfoTest, DataIsOneObjectForEveryAccess) {
    BaseInfo::DataObject& first = BaseInfo::Data();
    EXPECT_TRUE(first.is_object());
    EXPECT_TRUE(first.empty());
    // Writes go through one reference and are read through the other, in both directions, so a
    // getter that handed out copies would fail.
    first["IsWebGL"] = true;
    BaseInfo::DataObject& second = BaseInfo::Data();
    EXPECT_EQ(&first, &second);
    EXPECT_EQ(second.value("IsWebGL", false), true);
    second["skin"] = 3;
    EXPECT_EQ(first["skin"], 3);
}

// Keys stay in the order written, and a value copied in keeps its own order.
TEST_F(BaseInfoTest, DataKeepsTheOrderOfKeys) {
    BaseInfo::Data()["zeta"] = 1;
    // The nested keys are deliberately not alphabetical; a JSON type that sorts its keys would
    // print a before b.
    BaseInfo::Data()["alpha"] = nlohmann::ordered_json::parse(R"({"b":1,"a":2})");
    // A null value still counts as an entry and must appear in the dump.
    BaseInfo::Data()["mid"] = nullptr;
    EXPECT_EQ(BaseInfo::Data().dump(), R"({"zeta":1,"alpha":{"b":1,"a":2},"mid":null})");
}

}  // namespace
