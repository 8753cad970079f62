#include "engine/web/WebRequest.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <unordered_map>

#include "engine/loop/FrameLoop.h"
#include "engine/web/CurlCore.h"
#include "engine/web/TransferThreads.h"

namespace engine {

std::string_view WebOutcomeName(WebOutcome outcome) {
    switch (outcome) {
        case WebOutcome::InProgress:
            return "InProgress";
        case WebOutcome::Success:
            return "Success";
        case WebOutcome::ConnectionError:
            return "ConnectionError";
        case WebOutcome::ProtocolError:
            return "ProtocolError";
        case WebOutcome::DataProcessingError:
            return "DataProcessingError";
    }
    return "Unknown";
}

namespace {

std::string Trim(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    return std::string(s.substr(b, e - b));
}

}  // namespace

std::optional<std::string> WebResult::Header(std::string_view name) const {
    for (const auto& [k, v] : headers) {
        if (SameNoCase(k, name)) return v;
    }
    return std::nullopt;
}

std::string WebResult::FailureMessage() const {
    std::string message = error;
    // A body of only white space adds nothing; any other is appended as received, untrimmed.
    if (!Trim(body).empty()) message += "\n" + body;
    return message;
}

// The base is built first, so the message is read from `result` before the move empties it.
WebRequestError::WebRequestError(WebResult result)
    : std::runtime_error(result.FailureMessage()), result_(std::move(result)) {}

// What a request owns. It lives on the heap at a fixed address, because curl's callback, WebClient
// and the waiting flow all reach it while the WebRequest itself may be moved.
struct WebRequest::State {
    enum class Kind { Get, Post };
    Kind kind = Kind::Get;
    std::string url;
    std::string uploadBody;
    std::vector<std::pair<std::string, std::string>> requestHeaders;
    double timeout = 0;
    TransferLimits limits;
    bool allowFile = false;
    bool followRedirects = false;
    size_t maxBodyBytes = kDefaultMaxBodyBytes;

    bool started = false;
    bool done = false;
    WebResult result;
    std::coroutine_handle<> waiter;
    // Weak, or the state would keep itself alive; Pump locks it to hold a finished state until its
    // flow is about to resume.
    std::weak_ptr<State> self;

    // The transfer.
    std::unique_ptr<curl::Easy> easy;
    // Tells the deliberate stop in OnBody from a real write error, as curl reports both alike.
    bool overflow = false;
    TransferWatch watch;
    // A file:// GET, read on a transfer thread.
    struct FileRead {
        // Set last by the transfer thread; the main thread touches `result` only after seeing it
        // true.
        std::atomic<bool> done{false};
        WebResult result;
    };
    // Shared with the reading thread, which may still be writing after the request was dropped or
    // aborted.
    std::shared_ptr<FileRead> fileRead;

    ~State();
    std::string Method() const { return kind == Kind::Post ? "POST" : "GET"; }
    std::string What() const { return Method() + " " + url + " failed: "; }
};

namespace {

// The main thread's multi handle for the requests answered in memory, pumped by a frame-loop
// poller.
class WebClient {
public:
    static WebClient& Instance() {
        static WebClient* client =
            new WebClient();  // never destroyed: requests may outlive statics
        return *client;
    }

    [[nodiscard]] std::optional<std::string> Add(WebRequest::State* s) {
        EnsurePoller();
        if (auto why = multi_.Add(s->easy->Handle())) return why;
        running_[s->easy->Handle()] = s;
        FrameLoop::Instance().NoteProgress();  // pump soon: don't wait a whole frame
        return std::nullopt;
    }

    // Takes the transfer out of the multi handle and releases it; deferred while curl is
    // inside its callbacks.
    void Remove(std::unique_ptr<curl::Easy> easy) {
        // Erased at once even when the rest is deferred, so Pump no longer finds a state for a
        // completion curl still reports.
        running_.erase(easy->Handle());
        if (inPerform_) {
            deferred_.push_back(std::move(easy));
            return;
        }
        multi_.Remove(easy->Handle());
    }

    size_t Running() const { return running_.size() + reading_.size(); }

    void AddRead(WebRequest::State* s) {
        EnsurePoller();
        reading_.push_back(s);
    }
    void RemoveRead(WebRequest::State* s) { std::erase(reading_, s); }

    bool Pump();

private:
    WebClient() = default;

    void EnsurePoller() {
        // Registered once, with the first request; the captured `this` stays valid as the client
        // is never destroyed.
        if (pollerAdded_) return;
        pollerAdded_ = true;
        FrameLoop::Instance().AddPoller([this] { return Pump(); });
        FrameLoop::Instance().SetIdleWait(
            [this](int wakeFd, double seconds) { Wait(wakeFd, seconds); });
    }

    // The real-time loop's sleep: moves the transfers on as their sockets become ready and
    // returns once one of them has finished, the loop is woken, or `seconds` have passed.
    void Wait(int wakeFd, double seconds);

    // Ends the transfer of `s` with its result; the flow is resumed by the caller.
    void Complete(WebRequest::State* s, CURLcode code, const std::optional<std::string>& why);

    curl::Multi multi_;
    bool pollerAdded_ = false;
    bool inPerform_ = false;
    std::unordered_map<CURL*, WebRequest::State*> running_;
    std::vector<WebRequest::State*> reading_;  // file reads in flight
    std::vector<std::unique_ptr<curl::Easy>> deferred_;
};

}  // namespace

// Dropping a running request ends it here, without a result and without resuming anyone. After
// completion `easy` is empty and `done` is set, so neither list is touched.
WebRequest::State::~State() {
    if (easy) WebClient::Instance().Remove(std::move(easy));
    if (fileRead && !done) WebClient::Instance().RemoveRead(this);
}

namespace {

// Called by curl for each block of the body. Returning fewer bytes than given makes curl end the
// transfer, and Complete then reports the overflow. The limit itself still fits: with 10 allowed
// and 8 stored, 2 more are kept and 3 are refused.
size_t OnBody(char* data, size_t size, size_t count, void* user) {
    auto* s = static_cast<WebRequest::State*>(user);
    const size_t n = size * count;
    s->watch.OnBytes(n, std::chrono::steady_clock::now());
    if (s->result.body.size() + n > s->maxBodyBytes) {
        s->overflow = true;
        return 0;
    }
    s->result.body.append(data, n);
    return n;
}

}  // namespace

// Order matters in the choice: a reason from the watch or the multi handle wins, then the size
// limit, and only then is curl's own code mapped. The handle is read for status and headers before
// Remove takes it. Callers must not be iterating over running_, which Remove changes.
void WebClient::Complete(WebRequest::State* s, CURLcode code,
                         const std::optional<std::string>& why) {
    WebResult& r = s->result;
    const std::string what = s->What();
    if (why) {
        r.status = s->easy->Status();
        r.headers = s->easy->FinalHeaders();
        curl::Fail(r, WebOutcome::ConnectionError, what + *why, true);
    } else if (s->overflow || code == CURLE_FILESIZE_EXCEEDED) {
        r.status = s->easy->Status();
        r.headers = s->easy->FinalHeaders();
        r.body.clear();
        curl::Fail(r, WebOutcome::DataProcessingError,
                   what + "the answer is larger than the limit of " + SizeText(s->maxBodyBytes),
                   true);
    } else {
        curl::MapFinished(r, what, code, *s->easy, "timed out");
    }
    Remove(std::move(s->easy));
    s->done = true;
}

void WebClient::Wait(int wakeFd, double seconds) {
    using Clock = std::chrono::steady_clock;
    const auto until = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                          std::chrono::duration<double>(seconds));
    for (;;) {
        // Rounded up, so the wait times out only once the time has really passed: 0.3 ms left
        // polls for 1 ms.
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
        if (ms <= 0) return;
        curl_waitfd wake{wakeFd, CURL_WAIT_POLLIN, 0};
        if (multi_.Poll(static_cast<int>(ms), &wake, 1)) return;  // Pump reports the failure
        if (wake.revents != 0 || running_.empty()) return;
        // Marks that callbacks may run: a handle given to Remove meanwhile is parked in deferred_
        // and taken out right after Perform.
        inPerform_ = true;
        const auto failed = multi_.Perform();
        inPerform_ = false;
        for (auto& easy : std::exchange(deferred_, {})) multi_.Remove(easy->Handle());
        // A finished transfer stays queued in the multi handle for the next Pump.
        if (failed || multi_.Running() < static_cast<int>(running_.size())) return;
    }
}

// One round: collect finished file reads, perform, complete what curl finished, end what the
// watches reject, resume. Returns whether anything is still in flight, judged after the resumed
// flows may have started new requests.
bool WebClient::Pump() {
    if (running_.empty() && reading_.empty()) return false;
    std::vector<std::shared_ptr<WebRequest::State>> toResume;
    auto finished = [&](WebRequest::State* s) {
        // Holding a reference keeps the state alive if a flow resumed earlier drops this request.
        if (auto keep = s->self.lock()) toResume.push_back(std::move(keep));
    };
    for (size_t i = 0; i < reading_.size();) {
        WebRequest::State* s = reading_[i];
        // The acquire pairs with the release store in Start's work item, so the whole result is
        // visible here.
        if (!s->fileRead->done.load(std::memory_order_acquire)) {
            ++i;
            continue;
        }
        reading_.erase(reading_.begin() + static_cast<std::ptrdiff_t>(i));
        s->result = std::move(s->fileRead->result);
        s->done = true;
        finished(s);
    }
    // Every finished transfer is completed first, then the waiting flows resume. A flow may
    // end other requests, so each waiter is taken from its state right before it resumes, and
    // the state is let go first so that a flow which drops its request really releases it.
    std::vector<std::pair<WebRequest::State*, std::optional<std::string>>> ended;
    std::vector<std::pair<CURL*, CURLcode>> done;
    if (!running_.empty()) {
        inPerform_ = true;
        auto failed = multi_.Perform();
        if (!failed) done = multi_.TakeDone();
        inPerform_ = false;
        for (auto& easy : std::exchange(deferred_, {})) multi_.Remove(easy->Handle());
        // A failed multi handle fails them all; the list is copied because Complete erases from
        // running_.
        if (failed) {
            for (auto& [easy, s] : running_) ended.emplace_back(s, failed);
        }
    }
    for (auto [easy, code] : done) {
        auto it = running_.find(easy);
        if (it == running_.end()) continue;  // released by a callback meanwhile
        WebRequest::State* s = it->second;
        Complete(s, code, std::nullopt);
        finished(s);
    }
    // A host that went quiet or is too slow ends its transfer.
    const auto now = std::chrono::steady_clock::now();
    if (ended.empty()) {  // else the multi handle failed them all already
        for (auto& [easy, s] : running_) {
            if (auto why = s->watch.Check(now)) ended.emplace_back(s, std::move(why));
        }
    }
    for (auto& [s, why] : ended) {
        Complete(s, CURLE_OK, why);
        finished(s);
    }
    if (!toResume.empty()) FrameLoop::Instance().NoteProgress();
    for (auto& keep : toResume) {
        auto h = std::exchange(keep->waiter, {});
        keep.reset();
        if (h) h.resume();
    }
    return !running_.empty() || !reading_.empty();
}

namespace {

// Reads a file:// URL into `out` (on a transfer thread: a slow disk never holds a frame). Only a
// regular file is read; the open never waits (a FIFO or a device is refused, not waited on).
void ReadFileUrl(const std::string& url, size_t maxBytes, WebResult& out) {
    const std::string what = "GET " + url + " failed: ";
    auto fail = [&](WebOutcome outcome, std::string why) {
        out.outcome = outcome;
        out.error = what + why;
        out.body.clear();
    };
    std::string path;
    if (CURLU* u = curl_url()) {
        char* part = nullptr;
        CURLUcode rc = curl_url_set(u, CURLUPART_URL, url.c_str(), 0);
        if (rc == CURLUE_OK) rc = curl_url_get(u, CURLUPART_PATH, &part, CURLU_URLDECODE);
        if (part) path = part;
        curl_free(part);
        curl_url_cleanup(u);
        if (rc != CURLUE_OK) return fail(WebOutcome::ConnectionError, curl_url_strerror(rc));
    } else {
        return fail(WebOutcome::DataProcessingError, "cannot parse the URL");
    }
    // O_NONBLOCK lets the open of a FIFO return without a writer, O_NOCTTY keeps a terminal from
    // becoming the controlling one, and O_CLOEXEC keeps the descriptor from programs started by
    // exec.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return fail(WebOutcome::ConnectionError,
                    "cannot open " + path + ": " + std::strerror(errno));
    struct stat st {};
    // Checked on the open descriptor rather than the path, so the file checked is the file read.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return fail(WebOutcome::ConnectionError, path + " is not a regular file");
    }
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // Saved first, because close may change errno.
            const std::string why = std::strerror(errno);
            ::close(fd);
            return fail(WebOutcome::ConnectionError, "cannot read " + path + ": " + why);
        }
        if (n == 0) break;
        // Checked before appending, so the body never grows past the limit; `fail` then drops what
        // was read.
        if (out.body.size() + static_cast<size_t>(n) > maxBytes) {
            ::close(fd);
            return fail(WebOutcome::DataProcessingError,
                        "the answer is larger than the limit of " + SizeText(maxBytes));
        }
        out.body.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    out.outcome = WebOutcome::Success;
}

bool IsFileUrl(std::string_view url) {
    return url.size() >= 5 && SameNoCase(url.substr(0, 5), "file:");
}

}  // namespace

// ---- WebRequest ----

WebRequest::WebRequest(std::shared_ptr<State> state) : state_(std::move(state)) {
    state_->self = state_;
}
// A moved-from request has no state: it may only be destroyed or assigned to.
WebRequest::WebRequest(WebRequest&&) noexcept = default;
WebRequest& WebRequest::operator=(WebRequest&&) noexcept = default;
WebRequest::~WebRequest() = default;

WebRequest WebRequest::Get(std::string url) {
    auto s = std::make_shared<State>();
    s->url = std::move(url);
    return WebRequest(std::move(s));
}

WebRequest WebRequest::Post(std::string url, std::string body) {
    auto s = std::make_shared<State>();
    s->kind = State::Kind::Post;
    s->url = std::move(url);
    s->uploadBody = std::move(body);
    return WebRequest(std::move(s));
}

// Replaces the value but keeps the first spelling: "accept" set again as "Accept" stays "accept"
// in the list.
void WebRequest::SetHeader(std::string name, std::string value) {
    for (auto& [k, v] : state_->requestHeaders) {
        if (SameNoCase(k, name)) {
            v = std::move(value);
            return;
        }
    }
    state_->requestHeaders.emplace_back(std::move(name), std::move(value));
}
void WebRequest::SetTimeout(double seconds) {
    state_->timeout = seconds > 0 ? seconds : 0;
}
void WebRequest::SetTransferLimits(TransferLimits limits) {
    state_->limits = limits;
}
void WebRequest::AllowFileUrls() {
    state_->allowFile = true;
}
void WebRequest::SetFollowRedirects(bool follow) {
    state_->followRedirects = follow;
}
// OnBody compares each block with the current value, while curl and a file read get the one set
// when Start ran.
void WebRequest::SetMaxBodyBytes(size_t bytes) {
    state_->maxBodyBytes = bytes;
}

bool WebRequest::IsStarted() const {
    return state_->started;
}
bool WebRequest::IsDone() const {
    return state_->done;
}
const WebResult& WebRequest::Result() const {
    return state_->result;
}
const std::string& WebRequest::Url() const {
    return state_->url;
}
size_t WebRequest::RunningCount() {
    return WebClient::Instance().Running();
}

// Ends either with the request handed over or with `done` set and the failure in the result, so an
// await that follows a failed set-up does not suspend. A second call does nothing.
void WebRequest::Start() {
    State& s = *state_;
    if (s.started) return;
    s.started = true;
    auto setupFailed = [&](const std::string& why) {
        s.easy.reset();
        curl::Fail(s.result, WebOutcome::DataProcessingError, s.What() + why, false);
        s.done = true;
    };

    if (s.allowFile && s.kind == State::Kind::Get && IsFileUrl(s.url)) {
        curl::GlobalInit();  // curl's URL parser needs it
        s.fileRead = std::make_shared<State::FileRead>();
        try {
            // The work item copies what it needs and shares only the FileRead, so it does not
            // touch the State from the other thread.
            TransferThreads::Instance().Run([read = s.fileRead, url = s.url, max = s.maxBodyBytes] {
                ReadFileUrl(url, max, read->result);
                read->done.store(true, std::memory_order_release);
            });
            WebClient::Instance().AddRead(&s);
        } catch (const std::exception& e) {
            return setupFailed(e.what());  // no transfer thread or no multi handle
        }
        return;
    }

    s.easy = std::make_unique<curl::Easy>();
    // Exactly the caller's headers: an empty value removes one that curl would add itself.
    bool hasContentType = false, hasAccept = false, hasExpect = false;
    for (const auto& [k, v] : s.requestHeaders) {
        hasContentType |= SameNoCase(k, "Content-Type");
        hasAccept |= SameNoCase(k, "Accept");
        hasExpect |= SameNoCase(k, "Expect");
        // In curl's header syntax "Name;" sends the header with an empty value, while "Name:"
        // removes it, as the entries below do.
        if (!s.easy->AddHeader(v.empty() ? k + ";" : k + ": " + v))
            return setupFailed("cannot store the header " + k);
    }
    // Left alone, curl adds Accept to a request, Expect to some uploads and a form Content-Type to
    // a POST.
    std::vector<const char*> removals;
    if (!hasExpect) removals.push_back("Expect:");
    if (!hasAccept) removals.push_back("Accept:");
    if (!hasContentType && s.kind == State::Kind::Post) removals.push_back("Content-Type:");
    for (const char* r : removals) {
        if (!s.easy->AddHeader(r)) return setupFailed("cannot store the headers");
    }
    // The spec points into the state (url, body, user), whose address does not change for the life
    // of the transfer.
    curl::EasySpec spec;
    spec.url = s.url.c_str();
    spec.post = s.kind == State::Kind::Post;
    spec.body = &s.uploadBody;
    spec.followRedirects = s.followRedirects;
    spec.timeout = s.timeout;
    spec.maxFileSize = static_cast<curl_off_t>(s.maxBodyBytes);
    spec.onBody = &OnBody;
    spec.user = &s;
    if (auto why = s.easy->Setup(spec)) return setupFailed(*why);
    s.watch = TransferWatch(s.limits, std::chrono::steady_clock::now());
    try {
        if (auto why = WebClient::Instance().Add(&s)) return setupFailed(*why);
    } catch (const std::exception& e) {
        return setupFailed(e.what());  // no multi handle
    }
}

// Before Start it marks the request as started, so a later Start does nothing; after completion it
// leaves the result alone. A file read already under way goes on in its thread and its result is
// dropped.
void WebRequest::Abort() {
    State& s = *state_;
    if (!s.started) {
        s.started = true;
    } else if (s.done) {
        return;
    }
    if (s.easy) WebClient::Instance().Remove(std::move(s.easy));
    if (s.fileRead) WebClient::Instance().RemoveRead(&s);
    curl::Fail(s.result, WebOutcome::ConnectionError, s.What() + "aborted", true);
    s.done = true;
    // Last, because the resumed flow may destroy this request, and with it `s`.
    if (auto h = std::exchange(s.waiter, {})) h.resume();
}

WebRequest::Awaiter WebRequest::operator co_await() & {
    Start();
    return Awaiter{state_, false};
}

WebRequest::Awaiter WebRequest::Checked() & {
    Start();
    return Awaiter{state_, true};
}

bool WebRequest::Awaiter::await_ready() const noexcept {
    return state->done;
}
void WebRequest::Awaiter::await_suspend(std::coroutine_handle<> h) noexcept {
    state->waiter = h;
}
const WebResult& WebRequest::Awaiter::await_resume() const {
    // Only Checked throws; a plain co_await returns a failed result as it is.
    if (check && !state->result.Ok()) throw WebRequestError(state->result);
    return state->result;
}
WebRequest::Awaiter::~Awaiter() {
    if (state) state->waiter = {};  // a destroyed waiting frame is never resumed
}

}  // namespace engine
