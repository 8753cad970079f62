#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "NetTestSupport.h"
#include "engine/web/WebRequest.h"

using engine::WebOutcome;
using engine::WebRequest;
using engine::WebResult;

namespace {

engine::Task<WebResult> Run(WebRequest& req) {
    const WebResult& r = co_await req;
    co_return r;
}

WebResult Fetch(WebRequest req) {
    auto task = Run(req);
    return nettest::Drive(task, 120).Result();
}

class WebRequestTest : public nettest::DevServerSuite {
protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() / ("webreq-" + std::to_string(getpid()));
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::filesystem::path dir_;
};

}  // namespace

TEST_F(WebRequestTest, SendsExactlyTheCallersHeaders) {
    auto get = WebRequest::Get(Url("/_debug/echo"));
    get.SetHeader("X-One", "1");
    WebResult r = Fetch(std::move(get));
    ASSERT_TRUE(r.Ok()) << r.error;
    auto echo = nlohmann::json::parse(r.body);
    EXPECT_EQ(echo["method"], "GET");
    EXPECT_EQ(echo["headers"], nlohmann::json::parse(R"({"Host":")" + server_->Url().substr(7) + R"(","X-One":"1"})"));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.Header("content-type"), "application/json");

    // A large POST: no "Expect: 100-continue", no default Content-Type.
    const std::string big(2 << 20, 'x');
    echo = nlohmann::json::parse(Fetch(WebRequest::Post(Url("/_debug/echo"), big)).body);
    EXPECT_EQ(echo["body"].get<std::string>().size(), big.size());
    EXPECT_FALSE(echo["headers"].contains("Expect"));
    EXPECT_FALSE(echo["headers"].contains("Content-Type"));
    EXPECT_FALSE(echo["headers"].contains("Accept"));

    auto post = WebRequest::Post(Url("/_debug/echo"), "a=b+c&d=%");
    post.SetHeader("Content-Type", "application/x-www-form-urlencoded");
    echo = nlohmann::json::parse(Fetch(std::move(post)).body);
    EXPECT_EQ(echo["body"], "a=b+c&d=%");
    EXPECT_EQ(echo["headers"]["Content-Type"], "application/x-www-form-urlencoded");
}

TEST_F(WebRequestTest, ErrorStatusIsAFailureWithTheResponseText) {
    struct Case {
        std::string path;
        long status;
        std::string body;
        bool bodyInMessage;
    };
    for (const Case& c : {Case{"/_debug/status/404?body=no+such+thing", 404, "no such thing", true},
                          Case{"/_debug/status/500?body=+%0A+", 500, " \n ", false},
                          Case{"/_debug/status/204", 204, "", false}}) {
        WebResult r = Fetch(WebRequest::Get(Url(c.path)));
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.body, c.body);
        if (c.status < 400) {
            EXPECT_TRUE(r.Ok()) << r.error;
            continue;
        }
        EXPECT_EQ(r.outcome, WebOutcome::ProtocolError);
        EXPECT_NE(r.error.find("HTTP " + std::to_string(c.status)), std::string::npos) << r.error;
        EXPECT_EQ(r.FailureMessage(), c.bodyInMessage ? r.error + "\n" + c.body : r.error);
        EXPECT_EQ(engine::WebRequestError(r).what(), r.FailureMessage());
    }
}

TEST_F(WebRequestTest, RedirectsOnlyWhenAsked) {
    WebResult r = Fetch(WebRequest::Get(Url("/_debug/redirect")));
    EXPECT_TRUE(r.Ok());
    EXPECT_EQ(r.status, 302);
    auto follow = WebRequest::Get(Url("/_debug/redirect"));
    follow.SetFollowRedirects(true);
    r = Fetch(std::move(follow));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(nlohmann::json::parse(r.body)["method"], "GET");
}

TEST_F(WebRequestTest, FileUrls) {
    std::ofstream(dir_ / "a.txt") << "streamed";
    WebResult r = Fetch(WebRequest::Get("file://" + (dir_ / "a.txt").string()));
    EXPECT_TRUE(r.Ok()) << r.error;
    EXPECT_EQ(r.body, "streamed");
    r = Fetch(WebRequest::Get("file://" + (dir_ / "missing.txt").string()));
    EXPECT_EQ(r.outcome, WebOutcome::ConnectionError);
    EXPECT_NE(r.error.find("missing.txt"), std::string::npos) << r.error;
}

TEST_F(WebRequestTest, ConnectionFailuresAndSizeLimit) {
    WebResult r = Fetch(WebRequest::Get("http://127.0.0.1:1/x"));
    EXPECT_EQ(r.outcome, WebOutcome::ConnectionError);
    EXPECT_NE(r.error.find("GET http://127.0.0.1:1/x failed: "), std::string::npos) << r.error;

    auto limited = WebRequest::Get(Url("/_debug/bytes/5000"));
    limited.SetMaxBodyBytes(4096);
    r = Fetch(std::move(limited));
    EXPECT_EQ(r.outcome, WebOutcome::DataProcessingError);
    EXPECT_NE(r.error.find("larger than the limit of 4096 bytes"), std::string::npos) << r.error;
    EXPECT_TRUE(r.body.empty());

    r = Fetch(WebRequest::Get("ftp://127.0.0.1/x"));
    EXPECT_FALSE(r.Ok());
}

TEST_F(WebRequestTest, DroppingAWaitingFlowReleasesTheTransfer) {
    auto task = [](std::string url) -> engine::Task<void> {
        auto req = WebRequest::Get(url);
        co_await req;
        ADD_FAILURE() << "a destroyed flow was resumed";
    }(Url("/_debug/stall?seconds=2"));
    engine::FrameLoop::Instance().RunFrames(3);
    EXPECT_EQ(WebRequest::RunningCount(), 1u);
    task = {};
    EXPECT_EQ(WebRequest::RunningCount(), 0u);
    engine::FrameLoop::Instance().RunFrames(3);
}
