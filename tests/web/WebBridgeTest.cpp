// The web page bridge: the URL query reader, the page's launch information, the screen reports
// and the orientation requests they publish, and the failures of the page's calls.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "WebFixture.h"

namespace {

using webtest::WebTest;

// One lookup and its expected result. An empty value stands both for a key that is not found and
// for a key whose value is empty, since the reader returns the same text for the two.
struct UrlCase {
    const char* url;
    const char* param;
    const char* value;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of UrlCase;
// without it a failing case would be shown as raw bytes.
void PrintTo(const UrlCase& c, std::ostream* os) {
    *os << "\"" << c.param << "\" in " << c.url << " -> \"" << c.value << "\"";
}

class RegexUrlTest : public WebTest, public ::testing::WithParamInterface<UrlCase> {};

TEST_P(RegexUrlTest, FindsTheFirstPairWithTheKey) {
    const UrlCase& c = GetParam();
    EXPECT_EQ(InitTestAccess::RegexUrl(c.url, c.param), c.value) << c.url << " / " << c.param;
}

// A key runs up to the next "=" or "&", so in "page?x?agent=5" the first "?" opens the key
// "x?agent" and "agent" alone is not found. Decoding works per character: in "%E4%B8%41" the first
// two escapes lack their third byte and stay as written, while "%41" becomes "A".
INSTANTIATE_TEST_SUITE_P(
    Urls, RegexUrlTest,
    ::testing::Values(
        UrlCase{"index.html?agent=a%20b&uuid=7#top", "agent", "a b"},
        UrlCase{"index.html?agent=a%20b&uuid=7#top", "uuid", "7#top"},
        UrlCase{"index.html?agent=a%20b&uuid=7#top", "fb_dynamic_pixel", ""},
        // keys are compared exactly, after decoding
        UrlCase{"index.html?Agent=5", "agent", ""},
        UrlCase{"index.html?Agent=5&agent=6", "agent", "6"},
        UrlCase{"index.html?a%67ent=7", "agent", "7"},
        // a key starts only after "?" or "&"
        UrlCase{"page?x?agent=5", "agent", ""}, UrlCase{"page?x?agent=5", "x?agent", "5"},
        UrlCase{"agent=5", "agent", ""}, UrlCase{"page&agent=5", "agent", "5"},
        UrlCase{"page?=5&agent=6", "agent", "6"},  // an empty key is no pair
        // first pair wins; values may hold "=" and be empty
        UrlCase{"p?agent=1&agent=2", "agent", "1"}, UrlCase{"p?agent=&agent=2", "agent", ""},
        UrlCase{"p?agent=b=c&x=1", "agent", "b=c"}, UrlCase{"p?agent", "agent", ""},
        // decoding as a data string
        UrlCase{"p?agent=a+b", "agent", "a+b"},
        UrlCase{"p?agent=%2541", "agent", "%41"},  // decoded once
        UrlCase{"p?agent=%e4%b8%ad%E6%96%87", "agent", "中文"},
        UrlCase{"p?agent=%F0%9F%98%80", "agent", "\xF0\x9F\x98\x80"},
        UrlCase{"p?agent=%C3%A9", "agent", "é"}, UrlCase{"p?agent=%26%3D", "agent", "&="},
        UrlCase{"p?agent=%zz%4", "agent", "%zz%4"},  // not escapes
        UrlCase{"p?agent=100%", "agent", "100%"},
        // escapes that are no whole UTF-8 character stay as written
        UrlCase{"p?agent=%FF", "agent", "%FF"}, UrlCase{"p?agent=%C3", "agent", "%C3"},
        UrlCase{"p?agent=%C3x", "agent", "%C3x"}, UrlCase{"p?agent=%A9%C3%A9", "agent", "%A9é"},
        UrlCase{"p?agent=%E4%B8%41", "agent", "%E4%B8A"},
        UrlCase{"p?agent=%C0%AF", "agent", "%C0%AF"},              // overlong
        UrlCase{"p?agent=%ED%A0%80", "agent", "%ED%A0%80"},        // surrogate
        UrlCase{"p?agent=%F4%90%80%80", "agent", "%F4%90%80%80"},  // above U+10FFFF
        UrlCase{"p?agent=中文", "agent", "中文"}));

TEST_F(WebTest, RegexUrlLogsEveryPairUpToTheMatchOnTheEngineLog) {
    DebugHelper::IsDebug = false;  // the lines bypass the facade's switch
    // The scan stops at the match, so "x=1" after it is never logged. The value runs to the next
    // "&", which is why "#top" belongs to it.
    EXPECT_EQ(InitTestAccess::RegexUrl("index.html?agent=a%20b&uuid=7#top&x=1", "uuid"), "7#top");
    std::vector<std::string> errors;
    for (auto& e : sink_->Entries())
        if (e.level == engine::LogLevel::Error) errors.push_back(e.text);
    EXPECT_EQ(errors, (std::vector<std::string>{"agent  =>> a b", "uuid  =>> 7#top"}));

    sink_->Clear();
    // With no match the scan goes through to the end and logs each pair on the way, with the
    // undecodable escape left as it was.
    EXPECT_EQ(InitTestAccess::RegexUrl("index.html?agent=1&x=%FF", "none"), "");
    EXPECT_EQ(Texts(), (std::vector<std::string>{"agent  =>> 1", "x  =>> %FF"}));
}

// The pairs of the pattern (?:\?|&)([^&=]+)=([^&]*) tried at every position from left to
// right, without overlap: the key cannot hold "=", so only its whole run can be followed by one.
std::vector<std::string> PlainScan(const std::string& url) {
    std::vector<std::string> pairs;
    for (size_t p = 0; p < url.size();) {
        size_t keyEnd = p + 1;
        while (keyEnd < url.size() && url[keyEnd] != '&' && url[keyEnd] != '=') ++keyEnd;
        // No pair starts here if this is not a delimiter, the key is empty, or the key's run ends
        // at the end of the URL or at "&" instead of "=". Only one character is skipped then:
        // "?=5&a=6" fails at 0 but still yields the pair at "&".
        if ((url[p] != '?' && url[p] != '&') || keyEnd == p + 1 || keyEnd == url.size() ||
            url[keyEnd] != '=') {
            ++p;
            continue;
        }
        // The last value has no "&" after it; find then returns npos and min turns that into the
        // end of the URL.
        const size_t valueEnd = std::min(url.find('&', keyEnd), url.size());
        // Written in the form of the bridge's log lines, so the result can be compared with the
        // log directly.
        pairs.push_back(url.substr(p + 1, keyEnd - p - 1) + "  =>> " +
                        url.substr(keyEnd + 1, valueEnd - keyEnd - 1));
        // Continue at the "&" itself, not after it, because it opens the next pair. In "?a=1&b=2"
        // the first pair ends at index 4, and the scan resumes there to find b.
        p = valueEnd;
    }
    return pairs;
}

TEST_F(WebTest, RegexUrlFindsThePairsOfThePlainScan) {
    // Random URLs over the delimiters (no "%", so decoding changes nothing).
    std::mt19937 random(11);
    // The fixed seed gives the same URLs on each run, so a failure can be repeated.
    for (int n = 0; n < 3000; ++n) {
        std::string url;
        // Lengths go from 0 to 23, which includes the empty URL.
        for (int len = static_cast<int>(random() % 24); len > 0; --len)
            url += "?&=ab"[random() % 5];
        sink_->Clear();
        // This key cannot occur in a URL made of these five characters, so the scan never stops
        // early and logs every pair for the comparison.
        EXPECT_EQ(InitTestAccess::RegexUrl(url, "\x01"), "");
        ASSERT_EQ(Texts(), PlainScan(url)) << url;
    }
}

TEST_F(WebTest, RegexUrlOnLongRunsOfDelimiters) {
    const std::string run(200000, '?');
    // The first "?" opens a key that ends at "&" without "=". Trying again from each of the 200000
    // marks would take about 2e10 steps, so the reader has to pass such a run in one go.
    EXPECT_EQ(InitTestAccess::RegexUrl("p" + run + "&agent=9", "agent"), "9");
    // Without the "&" the rest of the run belongs to the key, so "agent" alone does not match. The
    // next line asks for that whole key: the run less its opening "?", then "agent".
    EXPECT_EQ(InitTestAccess::RegexUrl("p" + run + "agent=9", "agent"), "");
    EXPECT_EQ(InitTestAccess::RegexUrl("p" + run + "agent=9", run.substr(1) + "agent"), "9");
    // Each "&" here is followed by another one or by "=", so these keys are empty and the first
    // real pair is agent.
    EXPECT_EQ(InitTestAccess::RegexUrl("p" + std::string(200000, '&') + "=1&agent=2", "agent"),
              "2");
}

// ---- DoPublish and ResetScreen ----

struct PublishCase {
    int width, height;
    bool bLand;
    std::optional<const char*> object;  // none: DoPublish makes one
    const char* published;
};

// The code follows the flag, 10001 for landscape and 10002 otherwise, while "direct" follows the
// screen: 0 when it is wider than high, 1 when not, a square included. A given object gets only
// its "code" set, in place if the key exists and at the end if not.
TEST_F(WebTest, DoPublishWritesTheOrientationRequest) {
    const std::vector<PublishCase> cases = {
        {1920, 1080, true, std::nullopt,
         R"({"rot":90,"width":1920,"height":1080,"direct":0,"code":10001})"},
        {1000, 1000, false, std::nullopt,
         R"({"rot":90,"width":1000,"height":1000,"direct":1,"code":10002})"},
        {1080, 1920, true, std::nullopt,
         R"({"rot":90,"width":1080,"height":1920,"direct":1,"code":10001})"},
        {1920, 1080, false, R"({"z":1,"code":"x","a":[2,1]})", R"({"z":1,"code":10002,"a":[2,1]})"},
        {1920, 1080, true, R"({})", R"({"code":10001})"},
    };
    Init* init = Bridge();
    for (const auto& c : cases) {
        published_.clear();
        engine::Screen::SetSize(c.width, c.height);
        std::optional<nlohmann::ordered_json> obj;
        if (c.object) obj = nlohmann::ordered_json::parse(*c.object);
        init->DoPublish(c.bLand, obj);
        EXPECT_EQ(Published(), std::vector<std::string>{c.published}) << c.width << "x" << c.height;
    }
    // A JSON null that is passed in is not the same as no object: it is rejected like any other
    // value that is not an object.
    EXPECT_THROW(init->DoPublish(true, nlohmann::ordered_json::array()), std::invalid_argument);
    EXPECT_THROW(init->DoPublish(true, nlohmann::ordered_json()), std::invalid_argument);
}

// The code comes from the page's own sizes, not from "rot": 1920 by 1080 gives 10001 even with
// "rot" 0, and equal sizes count as portrait. Sizes may be numeric text or a whole number written
// as 1920.0.
TEST_F(WebTest, ResetScreenPublishesThePageObjectWithTheCodeInPlace) {
    const std::vector<std::pair<const char*, const char*>> cases = {
        {R"({"width":1080,"height":1920,"rot":90,"code":5})",
         R"({"width":1080,"height":1920,"rot":90,"code":10002})"},
        {R"({"width":1920,"height":1080,"rot":0})",
         R"({"width":1920,"height":1080,"rot":0,"code":10001})"},
        {R"({"width":800,"height":800,"rot":90})",
         R"({"width":800,"height":800,"rot":90,"code":10002})"},
        // the page's keys and values pass unchanged, nested order included
        {R"( {"height":"1080", "width":1920.0, "k":{"b":1,"a":"é"}} )",
         R"({"height":"1080","width":1920.0,"k":{"b":1,"a":"é"},"code":10001})"},
        // without "rot" it goes out all the same
        {R"({"width":1,"height":2})", R"({"width":1,"height":2,"code":10002})"},
    };
    Init* init = Bridge();
    for (const auto& [page, expected] : cases) {
        published_.clear();
        init->ResetScreen(page);
        // The comparison is on the whole text, so a changed key order or number format fails as
        // well.
        EXPECT_EQ(Published(), std::vector<std::string>{expected}) << page;
        EXPECT_TRUE(Logged(std::string("GameLoad 从 webgl ResetScreen接收到的数据：") + page));
    }
    EXPECT_EQ(BaseInfo::Data()["IsWebGL"], true);
}

// The pointers are borrowed, so any text built at run time must outlive the table that refers to
// it.
struct FailureCase {
    const char* page;
    bool logLine;       // "GameLoad ..." written
    const char* error;  // part of the unhandled-failure text
};

// The received-data line is written once the text has parsed as an object, so the first four cases
// fail before it and the others after it. 4294967296 is 2^32, which would become 0 if cut to 32
// bits; it must be refused, not shortened.
TEST_F(WebTest, ResetScreenFailuresSendNoMessage) {
    const std::vector<FailureCase> cases = {
        {"", false, "Init::ResetScreen(): the page's text is not JSON"},
        {"{\"width\":1", false, "Init::ResetScreen(): the page's text is not JSON"},
        {"[1080,1920]", false,
         "Init::ResetScreen(): the page's text is a JSON array, not a JSON object"},
        {"null", false, "Init::ResetScreen(): the page's text is null, not a JSON object"},
        {R"({"height":1080})", true, "Init::ResetScreen(): the page's object has no \"width\""},
        {R"({"width":1920})", true, "Init::ResetScreen(): the page's object has no \"height\""},
        {R"({"width":"wide","height":1080})", true,
         "Init::ResetScreen(): \"width\" must be a whole number"},
        {R"({"width":19.5,"height":1080})", true,
         "Init::ResetScreen(): \"width\" must be a whole number"},
        {R"({"width":1920,"height":null})", true,
         "Init::ResetScreen(): \"height\" must be a whole number"},
        {R"({"width":1920,"height":4294967296})", true,
         "Init::ResetScreen(): \"height\" must be a whole number"},
    };
    Bridge();
    for (const auto& c : cases) {
        sink_->Clear();
        // Erased before each message so that the check below shows this very call set it. The flag
        // is set even when the text cannot be parsed.
        BaseInfo::Data().erase("IsWebGL");
        // True means the message was delivered; the method's own failure shows up only as an
        // unhandled failure in the log.
        EXPECT_TRUE(engine::SendMessage("Init", "ResetScreen", c.page));
        EXPECT_EQ(BaseInfo::Data().value("IsWebGL", false), true) << c.page;
        EXPECT_EQ(sink_->Contains("GameLoad 从 webgl ResetScreen接收到的数据："), c.logLine)
            << c.page;
        ASSERT_EQ(Unhandled().size(), 1u) << c.page;
        EXPECT_NE(Unhandled()[0].find(c.error), std::string::npos) << Unhandled()[0];
    }
    // Nothing clears the list inside the loop, so this one check covers all the cases.
    EXPECT_TRUE(Published().empty());
}

// ---- ReceiveJsInfo ----

TEST_F(WebTest, ReceiveJsInfoWritesThePageValues) {
    const std::string page =
        R"({"WebGLUrl":"https://game.example/index.html?agent=ag%2F1&fb_dynamic_pixel=px9&uuid=u-1#top",)"
        R"("verCid":"cid7","upInfo":{"z":1,"a":[1,2]},"webos":"ios","skin":3,"verPkg":"com.web.x",)"
        R"("versionHotData":null,"FirebaseToken":"tok","other":1})";
    Bridge()->ReceiveJsInfo(page);
    const nlohmann::json& data = BaseInfo::Data();
    EXPECT_EQ(data["WebReceiveInfo"], page);
    EXPECT_EQ(data["WebGLUrl"],
              "https://game.example/index.html?agent=ag%2F1&fb_dynamic_pixel=px9&uuid=u-1#top");
    EXPECT_EQ(data["upInfo"], nlohmann::json::parse(R"({"z":1,"a":[1,2]})"));
    EXPECT_EQ(data["webos"], "ios");
    EXPECT_EQ(data["skin"], 3);
    // A null from the page is stored as null, which differs from a key the page did not send.
    EXPECT_TRUE(data.contains("versionHotData") && data["versionHotData"].is_null());
    EXPECT_EQ(data["FirebaseToken"], "tok");
    EXPECT_FALSE(data.contains("other"));
    EXPECT_EQ(BaseInfo::Channelid(), "ag/1");  // the query's agent overrides verCid
    EXPECT_EQ(BaseInfo::Pkg(), "com.web.x");
    EXPECT_EQ(BaseInfo::Fb(), "px9");
    // The value ends only at "&", so the fragment is stored as part of the id.
    EXPECT_EQ(engine::Preferences::GetString("deviceInfo"), "u-1#top");
    EXPECT_TRUE(Logged("从 webgl ReceiveJsInfo接收到的数据：" + page));
    // The three scans each log the pairs up to their match (uuid, the last, logs all three).
    EXPECT_EQ(sink_->Count("agent  =>> ag/1"), 3u);
    EXPECT_EQ(sink_->Count("uuid  =>> u-1#top"), 1u);
}

// The page's values are copied with their keys in the page's order, at every depth.
TEST_F(WebTest, ReceiveJsInfoCopiesValuesInThePagesKeyOrder) {
    Bridge()->ReceiveJsInfo(R"({"WebGLUrl":"u","upInfo":{"z":1,"a":{"y":2,"b":[{"k":1,"c":2}]}},)"
                            R"("versionHotData":[{"v":"2","n":null}]})");
    // Comparing the dumped text makes the key order part of the check.
    EXPECT_EQ(BaseInfo::Data()["upInfo"].dump(), R"({"z":1,"a":{"y":2,"b":[{"k":1,"c":2}]}})");
    EXPECT_EQ(BaseInfo::Data()["versionHotData"].dump(), R"([{"v":"2","n":null}])");
}

TEST_F(WebTest, SecondReceiveJsInfoKeepsDeviceInfoAndTakesTheOtherValues) {
    Init* init = Bridge();
    // Here the query's agent a1 replaces c1. The second call has no agent, so its verCid is what
    // remains.
    init->ReceiveJsInfo(R"({"WebGLUrl":"https://h/?agent=a1&fb_dynamic_pixel=p1&uuid=first",)"
                        R"("verCid":"c1","verPkg":"pkg1","skin":1,"webos":"w1"})");
    init->ReceiveJsInfo(R"({"WebGLUrl":"https://h/?fb_dynamic_pixel=p2&uuid=second",)"
                        R"("verCid":"c2","verPkg":"pkg2","skin":{"n":2}})");
    // The device id is written only while none is stored, so the second uuid is ignored although
    // the other values are replaced.
    EXPECT_EQ(engine::Preferences::GetString("deviceInfo"), "first");
    EXPECT_EQ(BaseInfo::Channelid(), "c2");  // no agent this time: verCid stays
    EXPECT_EQ(BaseInfo::Pkg(), "pkg2");
    EXPECT_EQ(BaseInfo::Fb(), "p2");
    EXPECT_EQ(BaseInfo::Data()["skin"].dump(), R"({"n":2})");
    EXPECT_EQ(BaseInfo::Data()["webos"], "w1");  // not sent again: kept

    // Empty query values change nothing; a stored deviceInfo of another run is kept too.
    init->ReceiveJsInfo(R"({"WebGLUrl":"https://h/?agent=&fb_dynamic_pixel=&uuid="})");
    EXPECT_EQ(BaseInfo::Channelid(), "c2");
    EXPECT_EQ(BaseInfo::Fb(), "p2");
    EXPECT_EQ(engine::Preferences::GetString("deviceInfo"), "first");
}

TEST_F(WebTest, ReceiveJsInfoWithoutValuesLeavesTheRecord) {
    BaseInfo::Channelid("keep");
    BaseInfo::Pkg("keep.pkg");
    // A null address counts as an empty text and is no failure, unlike a missing key. With no
    // query to search, none of the values taken from it is touched.
    Bridge()->ReceiveJsInfo(R"({"WebGLUrl":null})");
    EXPECT_EQ(BaseInfo::Data()["WebGLUrl"], "");
    EXPECT_EQ(BaseInfo::Channelid(), "keep");
    EXPECT_EQ(BaseInfo::Pkg(), "keep.pkg");
    EXPECT_EQ(BaseInfo::Fb(), std::nullopt);
    // No uuid means no entry at all, not an empty one, so a later call can still store the first
    // real id.
    EXPECT_FALSE(engine::Preferences::HasKey("deviceInfo"));
    for (const char* key : {"upInfo", "webos", "skin", "versionHotData", "FirebaseToken"})
        EXPECT_FALSE(BaseInfo::Data().contains(key)) << key;
}

TEST_F(WebTest, ReceiveJsInfoFailuresKeepWhatWasWritten) {
    std::string deep(300, '[');
    // 300 nested arrays go past the limit of 256. The text must be complete before the table below
    // takes its c_str(), since a later change could leave that pointer dangling.
    deep = R"({"WebGLUrl":"u","upInfo":)" + deep + std::string(300, ']') + "}";
    const std::vector<FailureCase> cases = {
        {"not json", true, "Init::ReceiveJsInfo(): the page's text is not JSON"},
        {"\"https://h/?agent=1\"", true,
         "Init::ReceiveJsInfo(): the page's text is a JSON string, not a JSON object"},
        {R"({"verCid":"c9"})", true,
         "Init::ReceiveJsInfo(): the page's object has no \"WebGLUrl\""},
        {R"({"WebGLUrl":["u"]})", true, "Init::ReceiveJsInfo(): \"WebGLUrl\" must be a text"},
        {deep.c_str(), true, "nests deeper than 256 levels"},
    };
    Bridge();
    for (const auto& c : cases) {
        sink_->Clear();
        // Start from an empty record, or values left by the previous case would spoil the checks
        // for absent keys.
        BaseInfo::Data() = nlohmann::json::object();
        EXPECT_TRUE(engine::SendMessage("Init", "ReceiveJsInfo", c.page));
        // The raw text is stored and logged before it is parsed, so both are there even for text
        // that is not JSON. ResetScreen logs only after parsing.
        EXPECT_EQ(BaseInfo::Data()["WebReceiveInfo"], c.page);
        EXPECT_EQ(sink_->Contains("从 webgl ReceiveJsInfo接收到的数据："), c.logLine);
        // This holds for the deep case too, although its address is valid and comes first: the
        // depth is refused before any single value is written.
        EXPECT_FALSE(BaseInfo::Data().contains("WebGLUrl")) << c.page;
        // The case with verCid but no address shows that a missing "WebGLUrl" stops the call
        // before the channel id is set.
        EXPECT_EQ(BaseInfo::Channelid(), std::nullopt);
        ASSERT_EQ(Unhandled().size(), 1u) << c.page;
        EXPECT_NE(Unhandled()[0].find(c.error), std::string::npos) << Unhandled()[0];
    }

    // A bad value later in the object: the values before it stay, the rest is not written.
    sink_->Clear();
    // An object cannot be read as text, so "verPkg" fails, and what was already written is not
    // rolled back.
    engine::SendMessage("Init", "ReceiveJsInfo",
                        R"({"WebGLUrl":"https://h/?agent=9","skin":2,"verPkg":{}})");
    EXPECT_EQ(BaseInfo::Data()["WebGLUrl"], "https://h/?agent=9");
    EXPECT_EQ(BaseInfo::Data()["skin"], 2);
    EXPECT_EQ(BaseInfo::Pkg(), std::nullopt);
    EXPECT_EQ(BaseInfo::Channelid(), std::nullopt);  // the query is read after the values
    ASSERT_EQ(Unhandled().size(), 1u);
    EXPECT_NE(Unhandled()[0].find("\"verPkg\" must be a text"), std::string::npos)
        << Unhandled()[0];
}

// Numbers and booleans are turned into their JSON text, 1001 into "1001" and true into "true";
// arrays and objects are refused. The address has no query here, so verCid is not overridden.
TEST_F(WebTest, PageValuesOfOtherKindsReadAsText) {
    Bridge()->ReceiveJsInfo(R"({"WebGLUrl":"p","verCid":1001,"verPkg":true})");
    EXPECT_EQ(BaseInfo::Channelid(), "1001");
    EXPECT_EQ(BaseInfo::Pkg(), "true");
}

}  // namespace
