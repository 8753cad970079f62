/*
 * Checks both ends of the exchange with the server: how answer text becomes JSON and then a
 * record, and how the request's form body is put together. The parser tests fix what is accepted,
 * the nesting limit and the key order; the record tests then show how parsed members are matched,
 * converted and written back. The form body is built from the static values of BaseInfo, with the
 * encoded parameters last, and BaseCombineAes keeps the latest body for DesData. Those values and
 * the cipher switch belong to the whole process, so the fixture puts them back after each test.
 */
#include <gtest/gtest.h>

#include "NetTestSupport.h"
#include "core/BaseInfo.h"
#include "core/DebugHelper.h"
#include "net/BaseCombineAes.h"
#include "net/BaseNetTool.h"
#include "net/JsonRead.h"
#include "packs/BaseStruct.h"

TEST(ParseAnswerObject, AcceptsOneObjectFollowedByWhiteSpaceAndNuls) {
    // The NULs are appended as counted strings because a literal converted from a char pointer
    // would end at its first NUL. They may follow the object directly or come after other white
    // space.
    for (std::string text : {std::string(R"({"code":1})"), std::string(R"(  {"code":1} )"),
                             std::string(R"({"code":1})") + std::string(11, '\0'),
                             std::string(R"({"code":1})") + " \n" + std::string(300, '\0')}) {
        EXPECT_EQ(jsonread::ParseAnswerObject(text)["code"], 1);
    }
}

TEST(ParseAnswerObject, Refuses) {
    struct Case {
        std::string text, message;
    };
    // Apart from its depth this is a valid object: one object level around 100000 arrays. It must
    // end in an ordinary exception and not exhaust the stack.
    const std::string deep = R"({"a":)" + std::string(100000, '[') + std::string(100000, ']') + "}";
    // Blank text and text made up of NULs count as empty, not as broken JSON. The other messages
    // tell a wrong top-level kind from text that does not parse.
    for (const Case& c :
         {Case{"", "empty"}, Case{"   \n", "empty"}, Case{std::string(16, '\0'), "empty"},
          Case{"null", "null"}, Case{"[1]", "an array"}, Case{"5", "number"},
          Case{"\"x\"", "a text"}, Case{"not json", "not JSON"}, Case{R"({"a":1} x)", "not JSON"},
          Case{deep, "deeper than"}}) {
        try {
            jsonread::ParseAnswerObject(c.text);
            // The cut keeps the 200000 brackets of the deep case out of the test output.
            ADD_FAILURE() << "accepted: " << c.text.substr(0, 40);
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

TEST(ParseText, KeepsKeysInTheOrderReceived) {
    // The dumps are compared as text because key order is what matters here, at the top level and
    // inside nested objects.
    EXPECT_EQ(jsonread::ParseText(R"({"z":1,"a":{"y":[{"q":1,"b":2}],"c":null}})", "test").dump(),
              R"({"z":1,"a":{"y":[{"q":1,"b":2}],"c":null}})");
    // A repeated key keeps its first place and takes its last value.
    EXPECT_EQ(jsonread::ParseText(R"({"b":1,"a":2,"b":{"x":3}})", "test").dump(),
              R"({"b":{"x":3},"a":2})");
    // 18446744073709551615 is 2^64 - 1: it overflows a signed 64-bit integer and would be rounded
    // if it passed through a double, so it must stay unsigned.
    EXPECT_EQ(
        jsonread::ParseText(R"([1,"t",true,null,2.5,-3,18446744073709551615])", "test").dump(),
        R"([1,"t",true,null,2.5,-3,18446744073709551615])");
}

TEST(ParseText, NestingLimitIsTheSameForEveryEntry) {
    nettest::LogCapture log;
    auto nested = [](int levels, char open, char close) {
        return std::string(levels, open) + std::string(levels, close);
    };
    // Each round opens one more object and the innermost value is the plain number 1, which adds
    // no level. The text therefore sits exactly at kMaxDepth and must pass.
    std::string objects;
    for (int i = 0; i < jsonread::kMaxDepth; ++i) objects += R"({"k":)";
    objects += "1" + std::string(jsonread::kMaxDepth, '}');
    for (const std::string& ok : {nested(jsonread::kMaxDepth, '[', ']'), objects}) {
        EXPECT_NO_THROW(jsonread::ParseText(ok, "test"));
    }
    // Accepted text leaves no log line, even at the limit.
    EXPECT_TRUE(log->Texts().empty());
    // One array too many, then an object around a full set of arrays (1 + 256 = 257 levels, so
    // both kinds count towards one limit), then a depth far beyond it.
    for (const std::string& deep :
         {nested(jsonread::kMaxDepth + 1, '[', ']'),
          R"({"a":)" + nested(jsonread::kMaxDepth, '[', ']') + "}", nested(20000, '[', ']')}) {
        log->Clear();
        try {
            jsonread::ParseText(deep, "Caller::Entry()");
            ADD_FAILURE() << "accepted " << deep.size() << " bytes";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find("nests deeper than 256 levels"), std::string::npos)
                << e.what();
        }
        // Stops here if the line is missing, since the next check indexes it. The second argument
        // of ParseText leads the line, which tells a reader of the log whose text was refused.
        ASSERT_EQ(log->Texts().size(), 1u);
        EXPECT_EQ(log->Texts()[0].rfind("Caller::Entry(): refused a JSON text of ", 0), 0u)
            << log->Texts()[0];
    }
}

TEST(FindMember, ExactNameFirstThenAnyCase) {
    auto j = nlohmann::json::parse(R"({"Code":2,"code":1,"MSG":"m","other":3})");
    // "Code" sorts before "code" in this object, so a search that ignored case from the start
    // would return 2. The exact name has to win, giving 1.
    EXPECT_EQ(*jsonread::FindMember(j, "code"), 1);
    EXPECT_EQ(*jsonread::FindMember(j, "msg"), "m");
    // An absent member is reported by a null pointer, so callers must test the result before they
    // dereference it.
    EXPECT_EQ(jsonread::FindMember(j, "data"), nullptr);
}

TEST(BaseSystemInfoRecord, ReadsMembersAndLeavesAbsentOnesAtDefaults) {
    BaseStruct::BaseSystemInfo info;
    // The input mixes the tolerated forms: a name in capitals, a number written as text ("3"
    // becomes 3), an unknown member that is skipped, a pack without "ver" and an explicit null,
    // which reads like an absent member.
    info.ReadJson(nlohmann::json::parse(
        R"({"PATH":"http://h/res","version":"12","skin":"3","guide":true,"unknown":{"x":1},
            "packs":[{"ver":"5","name":"DefaultPackage"},{"name":"CommonGamePanel"}],
            "switchs":[{"id":1,"state":0}],"client_content":null})"));
    EXPECT_EQ(info.path, "http://h/res");
    EXPECT_EQ(info.version, "12");
    EXPECT_EQ(info.skin, 3);
    EXPECT_TRUE(info.guide);
    EXPECT_FALSE(info.client);
    EXPECT_EQ(info.nowtime, 0);
    EXPECT_EQ(info.client_content, std::nullopt);
    ASSERT_TRUE(info.packs);
    ASSERT_EQ(info.packs->size(), 2u);
    EXPECT_EQ((*info.packs)[0]->ver, "5");
    EXPECT_EQ((*info.packs)[1]->ver, std::nullopt);
    EXPECT_EQ((*info.packs)[1]->name, "CommonGamePanel");
    EXPECT_EQ(info.switchs.dump(), R"([{"id":1,"state":0}])");
}

TEST(BaseSystemInfoRecord, WrongKindsFailWithTheMemberName) {
    struct Case {
        const char* json;
        const char* message;
    };
    // Text is fine for a number only if it holds one, so "x" fails where "3" is read. 1e30 is
    // beyond any 64-bit integer and must be refused, not converted with overflow.
    for (Case c :
         {Case{R"({"skin":"x"})", "member \"skin\""}, Case{R"({"packs":{}})", "member \"packs\""},
          Case{R"({"guide":"yes"})", "member \"guide\""},
          Case{R"({"check":1e30})", "member \"check\""},
          Case{R"({"path":[1]})", "member \"path\""}}) {
        BaseStruct::BaseSystemInfo info;
        try {
            info.ReadJson(nlohmann::json::parse(c.json));
            ADD_FAILURE() << c.json;
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

TEST(BaseSystemInfoRecord, UpdateInfoHoldsAllThirteenFieldsInOrder) {
    BaseStruct::BaseSystemInfo empty;
    EXPECT_EQ(
        empty.ToJson().dump(),
        R"({"path":null,"nowtime":0,"check":0,"guid":0,"placard":0,"version":null,"skin":0,)"
        R"("guide":false,"client":false,"client_path":null,"client_content":null,"packs":null,)"
        R"("switchs":null})");
    BaseStruct::BaseSystemInfo info;
    // 1700000000000 needs more than 32 bits, and the empty version must stay "" and not turn into
    // null. The pack arrives with "name" first but is written "ver" first, because the record sets
    // the order.
    info.ReadJson(nlohmann::json::parse(
        R"({"path":"p","nowtime":1700000000000,"version":"","packs":[{"name":"D","ver":"1"}],"switchs":[]})"));
    EXPECT_EQ(
        info.ToJson().dump(),
        R"({"path":"p","nowtime":1700000000000,"check":0,"guid":0,"placard":0,"version":"","skin":0,)"
        R"("guide":false,"client":false,"client_path":null,"client_content":null,)"
        R"("packs":[{"ver":"1","name":"D"}],"switchs":[]})");
}

// ---- form body ----

class FormBodyTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The order here is the index order used by TearDown and SetAll, so a new value must be
        // added at the same place in the three lists.
        saved_ = {BaseInfo::Channelid(), BaseInfo::Deviceid(), BaseInfo::Lan(), BaseInfo::Hv(),
                  BaseInfo::Version(),   BaseInfo::OsS(),      BaseInfo::Pkg(), BaseInfo::Fb()};
    }
    void TearDown() override {
        BaseInfo::Channelid(saved_[0]);
        BaseInfo::Deviceid(saved_[1]);
        BaseInfo::Lan(saved_[2]);
        BaseInfo::Hv(saved_[3]);
        BaseInfo::Version(saved_[4]);
        BaseInfo::OsS(saved_[5]);
        BaseInfo::Pkg(saved_[6]);
        BaseInfo::Fb(saved_[7]);
        // Set here and not in the test that turns it off, so that it is restored even when that
        // test stops early.
        BaseNetTool::useAes = true;
    }
    // Needs eight entries, as the elements are read without a bounds check.
    static void SetAll(std::vector<std::optional<std::string>> v) {
        BaseInfo::Channelid(v[0]);
        BaseInfo::Deviceid(v[1]);
        BaseInfo::Lan(v[2]);
        BaseInfo::Hv(v[3]);
        BaseInfo::Version(v[4]);
        BaseInfo::OsS(v[5]);
        BaseInfo::Pkg(v[6]);
        BaseInfo::Fb(v[7]);
    }
    std::vector<std::optional<std::string>> saved_;
};

TEST_F(FormBodyTest, DesDataBeforeTheFirstCompositionIsNoneAndLogged) {
    // The last body is kept for the whole process, so this state exists only until the first
    // ConvertAes call. This probe runs before the log capture starts and so does not add to the
    // count below.
    if (BaseCombineAes::DesData()) GTEST_SKIP() << "a body was composed earlier in this process";
    nettest::LogCapture log;
    EXPECT_EQ(BaseCombineAes::DesData(), std::nullopt);
    EXPECT_EQ(log->Count("DesData is null or empty"), 1u);
}

TEST_F(FormBodyTest, CommonParametersInOrderThenTheCipherText) {
    const std::string json = R"({"appver":"1.0.2"})";
    // Encoded separately with the test key and IV; the same input must give the same text for the
    // comparison to hold.
    const std::string cipher = BaseNetTool::EncodeAES(json, nettest::kKey, nettest::kIV);
    SetAll({"c1", "d9", "en", "1", "1.0.2", "android", "p.q", ""});
    std::string body = BaseCombineAes::ConvertAes(json);
    EXPECT_EQ(
        body,
        "channelid=c1&deviceid=d9&lan=en&hv=1&appver=1.0.2&os=android&pkg=p.q&fb=&encryptdata=" +
            cipher);
    EXPECT_EQ(BaseCombineAes::DesData(), body);

    // Unset values appear as empty ones: the name and "=" stay, so the form has the same nine
    // fields.
    SetAll({std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
            std::nullopt, std::nullopt});
    EXPECT_EQ(BaseCombineAes::ConvertAes(json),
              "channelid=&deviceid=&lan=&hv=&appver=&os=&pkg=&fb=&encryptdata=" + cipher);
}

TEST_F(FormBodyTest, ValuesAndCipherTextGoInUnescaped) {
    SetAll({"a&b=c", "", "", "", "", "", "", ""});
    // Find parameters whose cipher text holds "+" so the raw insertion shows.
    std::string json, cipher;
    // Changing the number changes the cipher text, so a few tries are normally enough to meet a
    // "+".
    for (int i = 0; i < 200 && cipher.find('+') == std::string::npos; ++i) {
        json = R"({"n":)" + std::to_string(i) + "}";
        cipher = BaseNetTool::EncodeAES(json, nettest::kKey, nettest::kIV);
    }
    // Without a "+" the checks below would prove nothing about raw insertion.
    ASSERT_NE(cipher.find('+'), std::string::npos);
    std::string body = BaseCombineAes::ConvertAes(json);
    EXPECT_EQ(body.rfind("channelid=a&b=c&deviceid=", 0), 0u) << body;
    EXPECT_TRUE(body.ends_with("&encryptdata=" + cipher)) << body;
}

TEST_F(FormBodyTest, OwnVariantWhenTheCipherIsOff) {
    SetAll({"", "", "", "", "", "", "", ""});
    BaseNetTool::useAes = false;
    const std::string json = R"({"a":"b c"})";
    // With the cipher off, the JSON is escaped first and encoded second; the common parameters in
    // front are the same as before.
    EXPECT_EQ(BaseCombineAes::ConvertAes(json),
              "channelid=&deviceid=&lan=&hv=&appver=&os=&pkg=&fb=&encryptdata=" +
                  *BaseNetTool::encodestring(BaseNetTool::doescapeurl(json)));
    EXPECT_THROW(BaseCombineAes::ConvertAes(std::nullopt), std::invalid_argument);
}
