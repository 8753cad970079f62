/*
 * Exercises WebRequest and FileTransfer against a local devserver that the whole suite shares, and
 * against files in a temporary folder. Most tests build a request and hand it to Fetch, which
 * awaits it in a coroutine and runs the frame loop until the WebResult is there. The result's
 * outcome, status, body and error text are then compared. The FileTransfer test polls with real
 * sleeps instead, without running the frame loop.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "NetTestSupport.h"
#include "TempDir.h"
#include "engine/web/FileTransfer.h"
#include "engine/web/WebRequest.h"

using engine::WebOutcome;
using engine::WebRequest;
using engine::WebResult;

namespace {

// Takes the request by reference, so the caller must keep it alive until the task completes.
// co_return copies the result, which then no longer depends on the request.
engine::Task<WebResult> Run(WebRequest& req) {
    const WebResult& r = co_await req;
    co_return r;
}

// The request is taken by value so that it lives in this call's frame while Run refers to it. The
// wait is limited to 120 seconds of loop time.
WebResult Fetch(WebRequest req) {
    auto task = Run(req);
    return nettest::Drive(task, 120).Result();
}

class WebRequestTest : public nettest::DevServerSuite {
protected:
    // GoogleTest creates a fixture object for each test, so a test gets its own TempDir while the
    // server is shared.
    testsupport::TempDir dir_{testsupport::ForTest("webreq")};
};

}  // namespace

TEST_F(WebRequestTest, SendsExactlyTheCallersHeaders) {
    auto get = WebRequest::Get(Url("/_debug/echo"));
    get.SetHeader("X-One", "1");
    WebResult r = Fetch(std::move(get));
    ASSERT_TRUE(r.Ok()) << r.error;
    auto echo = nlohmann::json::parse(r.body);
    EXPECT_EQ(echo["method"], "GET");
    EXPECT_EQ(echo["headers"], nlohmann::json::parse(R"({"Host":")" + server_->Url().substr(7) +
                                                     R"(","X-One":"1"})"));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.Header("content-type"), "application/json");

    // A large POST: no "Expect: 100-continue", no default Content-Type.
    const std::string big(2 << 20, 'x');
    // 2 << 20 is 2,097,152 bytes; the echoed size shows that the body arrived whole.
    echo = nlohmann::json::parse(Fetch(WebRequest::Post(Url("/_debug/echo"), big)).body);
    EXPECT_EQ(echo["body"].get<std::string>().size(), big.size());
    EXPECT_FALSE(echo["headers"].contains("Expect"));
    EXPECT_FALSE(echo["headers"].contains("Content-Type"));
    EXPECT_FALSE(echo["headers"].contains("Accept"));

    // The body must go out unchanged: neither the "+" nor the lone "%" at the end is escaped, even
    // with the form content type set.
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
    // The server turns "+%0A+" into a space, a newline and a space. Such a blank body is kept in
    // the result but left out of the failure message. Status 204 is a success even though its body
    // is empty.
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
    // Not followed, a redirect is no answer: it fails and names the status.
    WebResult r = Fetch(WebRequest::Get(Url("/_debug/redirect")));
    EXPECT_EQ(r.outcome, WebOutcome::ProtocolError);
    EXPECT_EQ(r.status, 302);
    EXPECT_NE(r.error.find("HTTP 302 Found"), std::string::npos) << r.error;
    // With following switched on, the result describes the final answer, 200 from a GET, and not
    // the 302 before it.
    auto follow = WebRequest::Get(Url("/_debug/redirect"));
    follow.SetFollowRedirects(true);
    r = Fetch(std::move(follow));
    EXPECT_TRUE(r.Ok()) << r.error;
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(nlohmann::json::parse(r.body)["method"], "GET");
}

TEST_F(WebRequestTest, FileUrlsOnlyWhenAllowedAndOnlyRegularFiles) {
    // The temporary stream is closed at the end of this statement, so the text is in the file
    // before a request reads it.
    std::ofstream(dir_ / "a.txt") << "streamed";
    const std::string fifo = (dir_ / "fifo").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string a = "file://" + (dir_ / "a.txt").string();
    struct Case {
        std::string url;
        bool allow;
        bool ok;
        std::string errorPart;
    };
    // File URLs are refused unless the request allows them, even when the file exists, and a "?"
    // added to the URL changes nothing. The error text repeats the URL as it was given.
    const Case cases[] = {
        {a, true, true, ""},
        {"file://" + (dir_ / "missing.txt").string(), true, false, "missing.txt"},
        // A FIFO would block the reader until someone writes: refused at once instead.
        {"file://" + fifo, true, false, "is not a regular file"},
        // A server's link may not read local files.
        {a, false, false, "GET " + a + " failed: "},
        {a + "?", false, false, "GET " + a + "? failed: "},
    };
    for (const Case& c : cases) {
        auto req = WebRequest::Get(c.url);
        if (c.allow) req.AllowFileUrls();
        WebResult r = Fetch(std::move(req));
        EXPECT_EQ(r.Ok(), c.ok) << c.url << ": " << r.error;
        EXPECT_EQ(r.body, c.ok ? "streamed" : "") << c.url;
        // No HTTP exchange takes place, so the status stays 0 even when the read succeeds; Ok() is
        // what tells the cases apart.
        EXPECT_EQ(r.status, 0) << c.url;
        if (!c.ok) {
            EXPECT_EQ(r.outcome, WebOutcome::ConnectionError) << c.url;
            EXPECT_NE(r.error.find(c.errorPart), std::string::npos) << r.error;
        }
    }
}

TEST_F(WebRequestTest, QuietOrSlowHostsEndByTheirLimitsNotByTheClock) {
    struct Case {
        std::string name;
        std::string path;
        engine::TransferLimits limits;
        bool ok;
        std::string errorPart;
    };
    // The dripping host would need 300 / 20 = 15 s and is never quiet for 5 s, so it must be the
    // rate limit of 50 bytes a second that ends it. The quiet host stalls for 3 s, longer than its
    // limit of 1 s.
    const Case cases[] = {
        // 300 bytes at 100 a second: 3 s, longer than the no-data timeout, but never quiet.
        {"steady",
         "/_debug/drip/300?rate=100",
         {.noDataTimeout = 1, .minRate = 50, .rateWindow = 1},
         true,
         ""},
        {"dripping",
         "/_debug/drip/300?rate=20",
         {.noDataTimeout = 5, .minRate = 50, .rateWindow = 1},
         false,
         "the host is too slow: "},
        {"quiet",
         "/_debug/stall?seconds=3",
         {.noDataTimeout = 1},
         false,
         "no data received for 1.000000 s"},
    };
    for (const Case& c : cases) {
        auto req = WebRequest::Get(Url(c.path));
        req.SetTransferLimits(c.limits);
        WebResult r = Fetch(std::move(req));
        EXPECT_EQ(r.Ok(), c.ok) << c.name << ": " << r.error;
        if (c.ok) {
            EXPECT_EQ(r.body, std::string(300, 'x')) << c.name;
        } else {
            EXPECT_EQ(r.outcome, WebOutcome::ConnectionError) << c.name;
            EXPECT_NE(r.error.find("GET " + Url(c.path) + " failed: " + c.errorPart),
                      std::string::npos)
                << c.name << ": " << r.error;
        }
    }
}

TEST_F(WebRequestTest, ConnectionFailuresAndSizeLimit) {
    // The test relies on nothing listening on port 1 of the local machine.
    WebResult r = Fetch(WebRequest::Get("http://127.0.0.1:1/x"));
    EXPECT_EQ(r.outcome, WebOutcome::ConnectionError);
    EXPECT_NE(r.error.find("GET http://127.0.0.1:1/x failed: "), std::string::npos) << r.error;

    auto limited = WebRequest::Get(Url("/_debug/bytes/5000"));
    // 5000 bytes exceed the limit of 4096. The body is then empty rather than cut at the limit, so
    // a caller can't take a part for the whole.
    limited.SetMaxBodyBytes(4096);
    r = Fetch(std::move(limited));
    EXPECT_EQ(r.outcome, WebOutcome::DataProcessingError);
    EXPECT_NE(r.error.find("larger than the limit of 4096 bytes"), std::string::npos) << r.error;
    EXPECT_TRUE(r.body.empty());

    r = Fetch(WebRequest::Get("ftp://127.0.0.1/x"));
    EXPECT_FALSE(r.Ok());
}

TEST_F(WebRequestTest, DroppingAWaitingFlowReleasesTheTransfer) {
    // The lambda captures nothing and takes the URL by value, because parameters are copied into
    // the coroutine's frame, while captures would be gone with the temporary lambda after this
    // statement.
    auto task = [](std::string url) -> engine::Task<void> {
        auto req = WebRequest::Get(url);
        co_await req;
        ADD_FAILURE() << "a destroyed flow was resumed";
    }(Url("/_debug/stall?seconds=2"));
    // A few frames let the flow start its transfer; the server's stall of 2 seconds keeps it
    // waiting while the count is read.
    engine::FrameLoop::Instance().RunFrames(3);
    EXPECT_EQ(WebRequest::RunningCount(), 1u);
    // Assigning an empty task destroys the suspended coroutine together with its request, which
    // must end the transfer at once.
    task = {};
    EXPECT_EQ(WebRequest::RunningCount(), 0u);
    // More frames give a wrongly kept resumption the chance to run and reach the ADD_FAILURE
    // above.
    engine::FrameLoop::Instance().RunFrames(3);
}

TEST_F(WebRequestTest, FileTransfersWriteOnlyRegularFilesAndNeverWaitToOpen) {
    const std::string fifo = (dir_ / "fifo.part").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The link's target does not exist, so an open that followed the link would create it; the
    // last check looks for exactly that.
    std::filesystem::create_symlink(dir_ / "elsewhere", dir_ / "link.part");
    struct Case {
        std::string path;
        std::string errorPart;
    };
    // A FIFO would hold the opener until a reader comes; a link would write outside the folder.
    for (const Case& c :
         {Case{fifo, "cannot open " + fifo},
          Case{(dir_ / "link.part").string(), "cannot open " + (dir_ / "link.part").string()}}) {
        engine::FileTransferOptions o;
        o.url = Url("/_debug/bytes/5000");
        o.path = c.path;
        auto t = engine::FileTransfer::Start(std::move(o));
        // Waits at most 15000 * 2 ms = 30 s, so an open that blocks on the FIFO fails the test
        // instead of hanging it.
        for (int i = 0; i < 15000 && !t->IsDone(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ASSERT_TRUE(t->IsDone()) << c.path;
        const WebResult& r = t->Result();
        EXPECT_EQ(r.outcome, WebOutcome::DataProcessingError) << c.path;
        // A further attempt would meet the same FIFO or link, so the failure must not be marked as
        // worth retrying.
        EXPECT_FALSE(r.retryable) << c.path;
        EXPECT_NE(r.error.find(c.errorPart), std::string::npos) << r.error;
    }
    EXPECT_FALSE(std::filesystem::exists(dir_ / "elsewhere"));
}
