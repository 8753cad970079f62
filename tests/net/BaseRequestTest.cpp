/*
 * Posts real requests to a local development server and checks what BaseRequest sends, logs,
 * returns and reports. A test sets the server's next answer or fault, calls Post to get a task,
 * and drives that task until it ends. Three outcomes are kept apart: code 1 yields the data,
 * another code publishes a NoticeMsg and yields an empty value, and a failed transfer or
 * unreadable answer faults the task without a notice. The server, the log switch and the cipher
 * switch outlive a single test, so they have to be reset around it.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "NetTestSupport.h"
#include "core/DebugHelper.h"
#include "core/MsgManager.h"
#include "core/NoticeMsg.h"
#include "engine/web/WebRequest.h"
#include "net/BaseCombineAes.h"
#include "net/BaseNetTool.h"
#include "net/BaseRequest.h"
#include "packs/BaseStruct.h"

using BaseStruct::BaseSystemInfo;

namespace {

class BaseRequestTest : public nettest::DevServerSuite {
protected:
    // The server keeps its answer and its recorded requests between tests. Resetting both removes
    // a fault left by an earlier test and makes Requests()[0] the first request of this one.
    void SetUp() override {
        Answer({{"code", 1}});
        server_->ClearRequests();
    }
    // One test turns the log switch off, and it would stay off for later tests in the process.
    void TearDown() override { DebugHelper::IsDebug = true; }
    static BaseRequest Request(const std::string& path = "/check/update") {
        return BaseRequest::New(Url(path),
                                nlohmann::ordered_json{{"appver", "1.0"}, {"pack", "a;b"}});
    }

    nettest::Notices notices_;
    nettest::LogCapture log_;
};

}  // namespace

TEST_F(BaseRequestTest, SuccessYieldsDataWithTheDebugLinesInOrder) {
    Answer(
        {{"code", 1}, {"msg", "ok"}, {"path", "http://h/res"}, {"version", "12"}, {"guide", true}});
    auto req = Request();
    auto task = req.Post<BaseSystemInfo>(true);
    // Checked before the task is driven: Post itself writes the request line, so it is in the log
    // even if the transfer never finishes.
    ASSERT_EQ(log_->Texts().size(), 1u) << "the request line comes before the transfer";
    std::optional<BaseSystemInfo> info = nettest::Drive(task).Result();
    ASSERT_TRUE(info);
    EXPECT_EQ(info->path, "http://h/res");
    EXPECT_EQ(info->version, "12");
    EXPECT_TRUE(info->guide);
    EXPECT_TRUE(notices_.seen.empty());

    auto lines = log_->Texts();
    ASSERT_EQ(lines.size(), 3u);
    // DesData returns the latest composed body, which is this request's because nothing else has
    // been posted since.
    EXPECT_EQ(lines[0], "请求地址：" + req.requestUrl + "?" + *BaseCombineAes::DesData() +
                            "明文参数:" + req.sendValue);
    // The elapsed time varies, so only the text around it can be compared.
    EXPECT_TRUE(lines[1].starts_with("耗时:") && lines[1].ends_with(" ms")) << lines[1];
    EXPECT_TRUE(lines[2].starts_with("解密内容：{\"code\":1,\"msg\":\"ok\",\"data\":{"))
        << lines[2];

    // What the server received: exactly one header of ours, the form, the parameters.
    auto recorded = server_->Requests();
    ASSERT_EQ(recorded.size(), 1u);
    const auto& r = recorded[0];
    EXPECT_EQ(r["headers"]["Content-Type"], "application/x-www-form-urlencoded");
    // HTTP clients tend to add headers such as these on their own; none may reach the server.
    for (const char* absent : {"Expect", "Accept", "User-Agent", "Cookie"}) {
        EXPECT_FALSE(r["headers"].contains(absent)) << absent;
    }
    // The same request is checked at three depths: the raw body, the decrypted text byte for byte,
    // and the parameters parsed from it.
    EXPECT_EQ(r["body"], *BaseCombineAes::DesData());
    EXPECT_EQ(r["plain"], req.sendValue);
    EXPECT_EQ(r["params"], nlohmann::json::parse(R"({"appver":"1.0","pack":"a;b"})"));
}

// The decrypted answer is logged before it is read: whatever the server put into it stays on
// the one line that logs it, control characters escaped.
TEST_F(BaseRequestTest, AnswerTextIsLoggedOnItsOwnLineEscaped) {
    // The text after the object imitates a log line of its own and then sends the terminal
    // sequence that clears the screen. Both must come out as visible escapes.
    Answer({{"plain", "{\"code\":1}\n[info] DemoEntry: the game code runs\x1b[2J"}});
    auto task = Request().Post<int32_t>(true);
    // The task's outcome is not checked, because the line has to be logged whatever reading the
    // answer leads to.
    nettest::Drive(task);
    const auto lines = log_->Texts();
    ASSERT_EQ(lines.size(), 3u) << ::testing::PrintToString(lines);
    EXPECT_TRUE(lines[2].starts_with(
        "解密内容：{\"code\":1}\\n[info] DemoEntry: the game code runs\\x1b[2J"))
        << lines[2];
    for (const std::string& line : lines)
        EXPECT_EQ(line.find_first_of("\n\x1b"), std::string::npos) << line;
}

TEST_F(BaseRequestTest, ErrorCodePublishesOneNoticeAndYieldsNone) {
    Answer({{"code", 7}, {"msg", "server busy"}});
    auto task = Request().Post<BaseSystemInfo>(false);
    EXPECT_EQ(nettest::Drive(task).Result(), std::nullopt);
    ASSERT_EQ(notices_.seen.size(), 1u);
    EXPECT_EQ(notices_.seen[0],
              std::make_pair(int32_t{7}, std::optional<std::string>("server busy")));
    // Post was called with false, so the debug lines are missing, yet the error code is still
    // logged.
    EXPECT_EQ(log_->Texts(), std::vector<std::string>{"请求返回错误: 7"});

    // Without "code" the answer counts as code 0; with the log switch off nothing is written.
    notices_.seen.clear();
    log_->Clear();
    DebugHelper::IsDebug = false;
    Answer({{"plain", R"({"msg":"no code"})"}});
    // Post gets true here, but DebugHelper::IsDebug is off and wins. Code 0 is not 1, so the
    // notice is still published and the int32_t result is 0.
    auto task2 = Request().Post<int32_t>(true);
    EXPECT_EQ(nettest::Drive(task2).Result(), 0);
    ASSERT_EQ(notices_.seen.size(), 1u);
    EXPECT_EQ(notices_.seen[0].first, 0);
    EXPECT_TRUE(log_->Texts().empty());
}

TEST_F(BaseRequestTest, AnswerReadingRules) {
    struct Case {
        std::string plain;
        int32_t value;
        size_t notices;
    };
    // In order: names match in any case; code 1 without data gives 0 and no notice; trailing NULs
    // are ignored; and with code 2 the data is left alone, since text would fail as an int32_t.
    const Case cases[] = {
        {R"({"Code":1,"MSG":"m","DATA":42,"extra":[1,2]})", 42, 0},
        {R"({"code":1,"msg":"m"})", 0, 0},
        {std::string(R"({"code":1,"data":5})") + std::string(40, '\0'), 5, 0},
        {R"({"code":2,"msg":"m","data":"not read"})", 0, 1},
    };
    for (const Case& c : cases) {
        notices_.seen.clear();
        Answer({{"plain", c.plain}});
        auto task = Request().Post<int32_t>(false);
        EXPECT_EQ(nettest::Drive(task).Result(), c.value) << c.plain;
        EXPECT_EQ(notices_.seen.size(), c.notices) << c.plain;
    }
    Answer({{"plain", R"({"code":1})"}});
    // The same answer without data gives none for a record, where a number type gives 0.
    auto none = Request().Post<BaseSystemInfo>(false);
    EXPECT_EQ(nettest::Drive(none).Result(), std::nullopt);
}

// An answer whose text is not UTF-8 is read with U+FFFD in place of each broken sequence, so
// its code and message still arrive; a body in another named character set is converted.
TEST_F(BaseRequestTest, AnswerTextIsReadAsUtf8OrInItsNamedCharset) {
    // Each accented letter arrives as a broken sequence and becomes U+FFFD, EF BF BD in UTF-8,
    // while the "t" between them is kept.
    Answer({{"plainBytes", "{\"code\":3,\"msg\":\"\u00e9t\u00e9\"}"}});
    auto task = Request().Post<int32_t>(false);
    EXPECT_EQ(nettest::Drive(task).Result(), 0);
    ASSERT_EQ(notices_.seen.size(), 1u);
    EXPECT_EQ(notices_.seen[0],
              std::make_pair(int32_t{3}, std::optional<std::string>("\xEF\xBF\xBDt\xEF\xBF\xBD")));

    // Whatever the character set of the body, the result is the UTF-8 form of the letter, C3 A9.
    for (const char* charset : {"UTF-16LE", "UTF-32BE", "ISO-8859-1"}) {
        Answer({{"plain", R"({"code":1,"data":"é"})"}, {"charset", charset}});
        auto converted = Request().Post<std::string>(false);
        EXPECT_EQ(nettest::Drive(converted).Result(), "\xC3\xA9") << charset;
    }
}

TEST_F(BaseRequestTest, FloatingPointPayloads) {
    struct Case {
        std::string data;
        double value;
    };
    // The data is pasted into the answer as raw JSON, so the third row is a quoted text that must
    // still be read as the number 0.125.
    const Case cases[] = {{"2.5", 2.5}, {"-3", -3}, {"\"0.125\"", 0.125}, {"1e-3", 1e-3}};
    for (const Case& c : cases) {
        Answer({{"plain", R"({"code":1,"data":)" + c.data + "}"}});
        auto f = Request().Post<float>(false);
        // The expected value is narrowed first, because 1e-3 has no exact binary form and its
        // float and double differ.
        EXPECT_EQ(nettest::Drive(f).Result(), static_cast<float>(c.value)) << c.data;
        auto d = Request().Post<double>(false);
        EXPECT_EQ(nettest::Drive(d).Result(), c.value) << c.data;
    }
    Answer({{"plain", R"({"code":4,"msg":"m","data":1.5})"}});
    auto none = Request().Post<float>(false);
    EXPECT_EQ(nettest::Drive(none).Result(), 0.0f);
    // A number a float cannot hold, or no number at all, faults the task.
    for (const char* data : {"1e39", "\"x\"", "[1]"}) {
        Answer({{"plain", std::string(R"({"code":1,"data":)") + data + "}"}});
        auto bad = Request().Post<float>(false);
        EXPECT_THROW(nettest::Drive(bad).Result(), std::runtime_error) << data;
    }
}

TEST_F(BaseRequestTest, FailuresFaultTheTaskWithoutANotice) {
    struct Case {
        const char* name;
        nlohmann::json answer, fault;
        std::string message;
    };
    const Case cases[] = {
        {"plain null", {{"plain", "null"}}, {}, "the answer is null"},
        {"empty plain", {{"plain", ""}}, {}, "the answer is empty"},
        {"not JSON", {{"plain", "<html>"}}, {}, "not JSON"},
        {"HTTP 500", {{"code", 1}}, {{"mode", "http500"}}, "HTTP 500"},
        {"closed connection",
         {{"code", 1}},
         {{"mode", "close"}},
         "POST " + server_->Url() + "/check/update failed: "},
        {"garbage body", {{"code", 1}}, {{"mode", "garbage"}}, "not Base64"},
        {"100 MiB body",
         {{"code", 1}},
         {{"mode", "oversize"}, {"oversizeMiB", 100}},
         "larger than the limit of 16 MiB"},
    };
    for (const Case& c : cases) {
        Answer(c.answer, c.fault);
        auto task = Request().Post<BaseSystemInfo>(false);
        // Driving without asking for the result leaves the exception inside the task, where the
        // checks below can look at it.
        nettest::Drive(task);
        EXPECT_TRUE(task.IsFaulted()) << c.name;
        EXPECT_NE(nettest::FailureOf(task).find(c.message), std::string::npos)
            << c.name << ": " << nettest::FailureOf(task);
        // Failed transfers must also be released; one left running would be counted here and could
        // disturb the next row.
        EXPECT_EQ(engine::WebRequest::RunningCount(), 0u) << c.name;
    }
    EXPECT_TRUE(notices_.seen.empty());

    // A 500 answer's body is not decoded: it stands as the response text after the error text.
    Answer({{"code", 1}}, {{"mode", "http500"}});
    auto task = Request().Post<BaseSystemInfo>(false);
    try {
        nettest::Drive(task).Result();
    } catch (const engine::WebRequestError& e) {
        EXPECT_EQ(e.Result().status, 500);
        EXPECT_EQ(std::string(e.what()), e.Result().error + "\n" + e.Result().body);
    }
}

TEST_F(BaseRequestTest, ConnectionRefused) {
    std::string url;
    {
        // The server lives only inside this block, so the URL names a port that was in use a
        // moment ago and has no listener when the request goes out.
        DevServerProcess gone(nettest::ServerArgs({}));
        url = gone.Url() + "/check/update";
    }
    auto req = BaseRequest::New(url, nlohmann::json::object());
    auto task = req.Post<int32_t>(false);
    nettest::Drive(task);
    EXPECT_TRUE(task.IsFaulted());
    EXPECT_NE(nettest::FailureOf(task).find("POST " + url + " failed: "), std::string::npos)
        << nettest::FailureOf(task);
}

TEST_F(BaseRequestTest, TimesOutAfterSixSeconds) {
    // The delay is longer than the six-second limit, so the answer cannot arrive before the
    // timeout.
    Answer({{"code", 1}}, {{"delay", 8}});
    const auto start = std::chrono::steady_clock::now();
    auto task = Request().Post<BaseSystemInfo>(false);
    nettest::Drive(task, 120);
    const double waited =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_TRUE(task.IsFaulted());
    EXPECT_NE(nettest::FailureOf(task).find("timed out"), std::string::npos)
        << nettest::FailureOf(task);
    // Leaves 0.1 s for differences between the clocks. There is no upper bound, so a slow machine
    // does not fail the test.
    EXPECT_GE(waited, 5.9);
}

TEST_F(BaseRequestTest, UrlAndParametersAreReadAtPost) {
    // The request is changed after New: the path given here is never contacted, because Post takes
    // the address and the parameters from the two fields.
    auto req = Request("/nowhere");
    req.requestUrl = server_->Url() + "/check/update";
    req.sendValue = R"({"changed":true})";
    Answer({{"plain", R"({"code":1,"data":3})"}});
    auto task = req.Post<int32_t>(false);
    EXPECT_EQ(nettest::Drive(task).Result(), 3);
    EXPECT_EQ(server_->Requests()[0]["params"], nlohmann::json::parse(R"({"changed":true})"));
}

TEST_F(BaseRequestTest, ThrowingSubscriberFaultsTheTask) {
    // The unary plus turns the lambda into a function pointer, which gives Subscribe and
    // Unsubscribe the same comparable value.
    auto thrower = +[](const NoticeMsg&) { throw std::runtime_error("subscriber failed"); };
    MsgManager::Subscribe<NoticeMsg>(thrower);
    Answer({{"code", 9}, {"msg", "x"}});
    auto task = Request().Post<BaseSystemInfo>(false);
    nettest::Drive(task);
    // Removed before the checks, so that the throwing handler cannot reach a later test.
    MsgManager::Unsubscribe<NoticeMsg>(thrower);
    EXPECT_EQ(nettest::FailureOf(task), "subscriber failed");
    // The fixture's own subscriber still received the notice. The error line is written after
    // publishing, so the exception kept it out of the log.
    EXPECT_EQ(notices_.seen.size(), 1u);
    EXPECT_FALSE(log_->Contains("请求返回错误"));
    EXPECT_EQ(engine::WebRequest::RunningCount(), 0u);
}

TEST(BaseRequestOwnVariant, RoundTripWithTheCipherOff) {
    DevServerProcess server(
        nettest::ServerArgs({"--cipher", "base64", "--plain", R"({"code":1,"data":"a#b c"})"}));
    // The switch covers both directions, so it stays off until the answer has been decoded and is
    // turned on again before the checks.
    BaseNetTool::useAes = false;
    // A "#" in the parameter and in the answer's data has to survive encoding and decoding on both
    // sides.
    auto req = BaseRequest::New(server.Url() + "/check/update", nlohmann::json{{"k", "v#w"}});
    auto task = req.Post<std::string>(false);
    auto result = nettest::Drive(task).Result();
    BaseNetTool::useAes = true;
    EXPECT_EQ(result, "a#b c");
    EXPECT_EQ(server.Requests()[0]["params"], nlohmann::json::parse(R"({"k":"v#w"})"));
}
