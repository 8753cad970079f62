// Web requests on libcurl's multi interface: GET and POST with a raw body over http and https,
// answered in memory. Transfers never block the frame loop: a poller pumps them once per frame
// (loop step 4) and an awaited request resumes its flow on the main thread. Files are
// downloaded by FileTransfer, which shares WebResult and WebOutcome. A file:// GET (a file of
// the streaming folder) is read only after AllowFileUrls(), off the main thread, and only from
// a regular file.
//
//   auto req = engine::WebRequest::Post(url, body);
//   req.SetHeader("Content-Type", "application/x-www-form-urlencoded");
//   req.SetTimeout(6);
//   const engine::WebResult& r = co_await req.Checked();   // throws WebRequestError on failure
//
// Only the headers the caller sets are sent (curl's automatic "Expect:", "Accept:" and the
// default POST Content-Type are suppressed). Certificate checks stay on; redirects are followed
// only after SetFollowRedirects(true). An HTTP status outside 2xx is a failure. Answers
// are limited to MaxBodyBytes (default 16 MiB); a larger one fails with a
// DataProcessingError instead of growing without bound. Main thread only.
#pragma once

#include <coroutine>
#include <cstddef>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/web/TransferLimits.h"

namespace engine {

enum class WebOutcome {
    InProgress,
    Success,
    ConnectionError,      // no connection, broken connection, timeout, aborted
    ProtocolError,        // an HTTP status outside 2xx
    DataProcessingError,  // the received data could not be handled (size limit, file write)
};

std::string_view WebOutcomeName(WebOutcome outcome);

struct WebResult {
    WebOutcome outcome = WebOutcome::InProgress;
    std::string error;  // what failed, empty on success
    long status = 0;    // HTTP status; 0 for file:// and when no answer arrived
    std::string body;   // the answer (file transfers: only the body of an error answer)
    std::vector<std::pair<std::string, std::string>> headers;  // of the final answer, in order
    bool rangeIgnored = false;  // file transfers: a range was asked for, the server sent everything
    // For a failure: whether another try can help (a network fault, an error answer or bad data
    // from the host) or not (a fault of this machine: a full disk, a file that cannot be written).
    bool retryable = false;

    bool Ok() const { return outcome == WebOutcome::Success; }
    // First header of that name, case-insensitive.
    std::optional<std::string> Header(std::string_view name) const;
    // The error text, then "\n" and the body when the body is not empty or only white space.
    std::string FailureMessage() const;
};

// A failed transfer; what() is WebResult::FailureMessage().
class WebRequestError : public std::runtime_error {
public:
    explicit WebRequestError(WebResult result);
    const WebResult& Result() const { return result_; }

private:
    WebResult result_;
};

class WebRequest {
public:
    static constexpr size_t kDefaultMaxBodyBytes = size_t{16} << 20;

    static WebRequest Get(std::string url);
    static WebRequest Post(std::string url, std::string body);

    WebRequest(WebRequest&&) noexcept;
    WebRequest& operator=(WebRequest&&) noexcept;
    WebRequest(const WebRequest&) = delete;
    WebRequest& operator=(const WebRequest&) = delete;
    ~WebRequest();  // aborts a transfer that is still running and releases it

    // Settings; only before Start.
    void SetHeader(std::string name, std::string value);
    void SetTimeout(double seconds);                // whole transfer; 0: none
    void SetTransferLimits(TransferLimits limits);  // no-data timeout, minimum rate
    void AllowFileUrls();  // a file:// URL is read (a regular file only); refused otherwise
    void SetFollowRedirects(bool follow);
    void SetMaxBodyBytes(size_t bytes);

    // Starts the transfer (once). Set-up failures complete the request as failed; never throws.
    void Start();
    bool IsStarted() const;
    bool IsDone() const;
    const WebResult& Result() const;
    const std::string& Url() const;
    // Ends a running transfer as a ConnectionError "aborted".
    void Abort();

    struct State;
    struct Awaiter {
        std::shared_ptr<State> state;
        bool check;
        bool await_ready() const noexcept;
        void await_suspend(std::coroutine_handle<> h) noexcept;
        const WebResult& await_resume() const;
        ~Awaiter();
    };
    // Starts the request if needed and waits for it; yields the result, failed or not.
    Awaiter operator co_await() &;
    // The same, but a failed transfer raises WebRequestError.
    Awaiter Checked() &;

    // Transfers in flight (all requests).
    static size_t RunningCount();

private:
    explicit WebRequest(std::shared_ptr<State> state);
    std::shared_ptr<State> state_;
};

}  // namespace engine
