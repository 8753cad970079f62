#include "engine/web/WebRequest.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>
#include <unordered_map>

#include "engine/loop/FrameLoop.h"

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

bool SameNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

std::string Trim(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    return std::string(s.substr(b, e - b));
}

std::string SizeText(size_t bytes) {
    if (bytes % (size_t{1} << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
    return std::to_string(bytes) + " bytes";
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
    if (!Trim(body).empty()) message += "\n" + body;
    return message;
}

WebRequestError::WebRequestError(WebResult result)
    : std::runtime_error(result.FailureMessage()), result_(std::move(result)) {}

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
    std::weak_ptr<State> self;

    // The transfer.
    CURL* easy = nullptr;
    curl_slist* headerList = nullptr;
    char errorBuffer[CURL_ERROR_SIZE] = {};
    std::string reason;  // reason phrase of the final status line
    bool overflow = false;
    TransferWatch watch;
    // A file:// GET, read on a thread of its own.
    struct FileRead {
        std::atomic<bool> done{false};
        WebResult result;
    };
    std::shared_ptr<FileRead> fileRead;

    ~State();
    std::string Method() const { return kind == Kind::Post ? "POST" : "GET"; }
    void Fail(WebOutcome outcome, std::string error);
};

namespace {

// One multi handle for the process, pumped by a frame-loop poller.
class WebClient {
public:
    static WebClient& Instance() {
        static WebClient client;
        return client;
    }

    CURLMcode Add(WebRequest::State* s) {
        EnsurePoller();
        CURLMcode rc = curl_multi_add_handle(multi_, s->easy);
        if (rc == CURLM_OK) {
            running_[s->easy] = s;
            FrameLoop::Instance().NoteProgress();  // pump soon: don't wait a whole frame
        }
        return rc;
    }

    // Takes a transfer out of the multi handle; deferred while curl is inside its callbacks.
    void Remove(CURL* easy, bool cleanup) {
        auto it = running_.find(easy);
        if (it != running_.end()) running_.erase(it);
        if (inPerform_) {
            deferred_.push_back({easy, cleanup});
            return;
        }
        curl_multi_remove_handle(multi_, easy);
        if (cleanup) curl_easy_cleanup(easy);
    }

    size_t Running() const { return running_.size() + reading_.size(); }

    void AddRead(WebRequest::State* s) {
        EnsurePoller();
        reading_.push_back(s);
    }
    void RemoveRead(WebRequest::State* s) { std::erase(reading_, s); }

    bool Pump();

private:
    WebClient() {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        multi_ = curl_multi_init();
    }
    ~WebClient() = default;  // the process ends with it; curl is left to the OS

    void EnsurePoller() {
        if (pollerAdded_) return;
        pollerAdded_ = true;
        FrameLoop::Instance().AddPoller([this] { return Pump(); });
    }

    void Complete(WebRequest::State* s, CURLcode code);

    CURLM* multi_ = nullptr;
    bool pollerAdded_ = false;
    bool inPerform_ = false;
    std::unordered_map<CURL*, WebRequest::State*> running_;
    std::vector<WebRequest::State*> reading_;  // file reads in flight
    std::vector<std::pair<CURL*, bool>> deferred_;
};

}  // namespace

WebRequest::State::~State() {
    if (easy) WebClient::Instance().Remove(easy, true);
    if (fileRead && !done) WebClient::Instance().RemoveRead(this);
    if (headerList) curl_slist_free_all(headerList);
}

void WebRequest::State::Fail(WebOutcome outcome, std::string error) {
    result.outcome = outcome;
    result.error = std::move(error);
}

namespace {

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

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
    auto* s = static_cast<WebRequest::State*>(user);
    const size_t n = size * count;
    std::string_view line(data, n);
    if (line.starts_with("HTTP/")) {
        // A new answer (after 100 Continue or a redirect): only the final one is kept.
        s->result.headers.clear();
        size_t sp1 = line.find(' ');
        size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
        s->reason = sp2 == std::string_view::npos ? "" : Trim(line.substr(sp2 + 1));
        return n;
    }
    size_t colon = line.find(':');
    if (colon != std::string_view::npos) {
        s->result.headers.emplace_back(Trim(line.substr(0, colon)), Trim(line.substr(colon + 1)));
    }
    return n;
}

}  // namespace

void WebClient::Complete(WebRequest::State* s, CURLcode code) {
    Remove(s->easy, true);
    s->easy = nullptr;
    const std::string what = s->Method() + " " + s->url + " failed: ";
    if (s->overflow || code == CURLE_FILESIZE_EXCEEDED) {
        s->result.body.clear();
        s->Fail(WebOutcome::DataProcessingError,
                what + "the answer is larger than the limit of " + SizeText(s->maxBodyBytes));
    } else if (code == CURLE_OPERATION_TIMEDOUT) {
        std::string detail = s->errorBuffer[0] ? s->errorBuffer : curl_easy_strerror(code);
        s->Fail(WebOutcome::ConnectionError, what + "timed out (" + detail + ")");
    } else if (code != CURLE_OK) {
        std::string detail = s->errorBuffer[0] ? s->errorBuffer : curl_easy_strerror(code);
        s->Fail(WebOutcome::ConnectionError, what + detail);
    } else if (s->result.status < 200 || s->result.status >= 300) {
        std::string status = "HTTP " + std::to_string(s->result.status);
        if (!s->reason.empty()) status += " " + s->reason;
        s->Fail(WebOutcome::ProtocolError, what + status);
    } else {
        s->result.outcome = WebOutcome::Success;
    }
    s->done = true;
}

bool WebClient::Pump() {
    if (running_.empty() && reading_.empty()) return false;
    std::vector<std::shared_ptr<WebRequest::State>> toResume;
    for (size_t i = 0; i < reading_.size();) {
        WebRequest::State* s = reading_[i];
        if (!s->fileRead->done.load(std::memory_order_acquire)) {
            ++i;
            continue;
        }
        reading_.erase(reading_.begin() + static_cast<std::ptrdiff_t>(i));
        s->result = std::move(s->fileRead->result);
        s->done = true;
        if (auto keep = s->self.lock()) toResume.push_back(std::move(keep));
    }
    int still = 0;
    inPerform_ = true;
    curl_multi_perform(multi_, &still);
    std::vector<std::pair<CURL*, CURLcode>> finished;
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
        if (msg->msg == CURLMSG_DONE) finished.emplace_back(msg->easy_handle, msg->data.result);
    }
    inPerform_ = false;
    for (auto [easy, cleanup] : std::exchange(deferred_, {})) {
        curl_multi_remove_handle(multi_, easy);
        if (cleanup) curl_easy_cleanup(easy);
    }
    // Complete every finished transfer first, then resume the waiting flows. A flow may end
    // other requests, so each waiter is taken from its state right before it resumes, and the
    // state is let go first so that a flow which drops its request really releases it.
    for (auto [easy, code] : finished) {
        auto it = running_.find(easy);
        if (it == running_.end()) continue;  // released by a callback meanwhile
        WebRequest::State* s = it->second;
        long status = 0;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
        s->result.status = status;
        Complete(s, code);
        if (auto keep = s->self.lock()) toResume.push_back(std::move(keep));
    }
    // A host that went quiet or is too slow ends its transfer.
    const auto now = std::chrono::steady_clock::now();
    std::vector<std::pair<WebRequest::State*, std::string>> watched;
    for (auto& [easy, s] : running_) {
        if (auto why = s->watch.Check(now)) watched.emplace_back(s, std::move(*why));
    }
    for (auto& [s, why] : watched) {
        Remove(s->easy, true);
        s->easy = nullptr;
        s->Fail(WebOutcome::ConnectionError, s->Method() + " " + s->url + " failed: " + why);
        s->done = true;
        if (auto keep = s->self.lock()) toResume.push_back(std::move(keep));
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

// Reads a file:// URL into `out` (a thread of its own: a slow disk never holds a frame). Only a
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
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return fail(WebOutcome::ConnectionError,
                    "cannot open " + path + ": " + std::strerror(errno));
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return fail(WebOutcome::ConnectionError, path + " is not a regular file");
    }
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const std::string why = std::strerror(errno);
            ::close(fd);
            return fail(WebOutcome::ConnectionError, "cannot read " + path + ": " + why);
        }
        if (n == 0) break;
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

void WebRequest::Start() {
    State& s = *state_;
    if (s.started) return;
    s.started = true;
    const std::string what = s.Method() + " " + s.url + " failed: ";
    auto setupFailed = [&](const std::string& why) {
        if (s.easy) {
            curl_easy_cleanup(s.easy);
            s.easy = nullptr;
        }
        s.Fail(WebOutcome::DataProcessingError, what + why);
        s.done = true;
    };

    if (s.allowFile && s.kind == State::Kind::Get && IsFileUrl(s.url)) {
        WebClient::Instance();  // curl's URL parser needs the global set-up
        s.fileRead = std::make_shared<State::FileRead>();
        WebClient::Instance().AddRead(&s);
        std::thread([read = s.fileRead, url = s.url, max = s.maxBodyBytes] {
            ReadFileUrl(url, max, read->result);
            read->done.store(true, std::memory_order_release);
        }).detach();
        return;
    }

    s.easy = curl_easy_init();
    if (!s.easy) return setupFailed("cannot create a transfer");

    CURLcode rc = CURLE_OK;
    std::string failedOption;
    auto set = [&](CURLoption option, auto value, const char* name) {
        if (rc != CURLE_OK) return;
        rc = curl_easy_setopt(s.easy, option, value);
        if (rc != CURLE_OK) failedOption = name;
    };
    State* self = &s;
    set(CURLOPT_URL, s.url.c_str(), "URL");
    set(CURLOPT_PROTOCOLS_STR, "http,https", "PROTOCOLS_STR");
    set(CURLOPT_NOSIGNAL, 1L, "NOSIGNAL");
    set(CURLOPT_ERRORBUFFER, s.errorBuffer, "ERRORBUFFER");
    set(CURLOPT_WRITEFUNCTION, &OnBody, "WRITEFUNCTION");
    set(CURLOPT_WRITEDATA, self, "WRITEDATA");
    set(CURLOPT_HEADERFUNCTION, &OnHeader, "HEADERFUNCTION");
    set(CURLOPT_HEADERDATA, self, "HEADERDATA");
    set(CURLOPT_FOLLOWLOCATION, s.followRedirects ? 1L : 0L, "FOLLOWLOCATION");
    if (s.followRedirects) {
        set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https", "REDIR_PROTOCOLS_STR");
        set(CURLOPT_MAXREDIRS, 10L, "MAXREDIRS");
    }
    set(CURLOPT_SSL_VERIFYPEER, 1L, "SSL_VERIFYPEER");
    set(CURLOPT_SSL_VERIFYHOST, 2L, "SSL_VERIFYHOST");
    if (s.timeout > 0) {
        set(CURLOPT_TIMEOUT_MS, static_cast<long>(std::ceil(s.timeout * 1000)), "TIMEOUT_MS");
    }
    if (s.kind == State::Kind::Post) {
        set(CURLOPT_POST, 1L, "POST");
        set(CURLOPT_POSTFIELDS, s.uploadBody.data(), "POSTFIELDS");
        set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(s.uploadBody.size()),
            "POSTFIELDSIZE_LARGE");
    } else {
        set(CURLOPT_HTTPGET, 1L, "HTTPGET");
    }
    set(CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(s.maxBodyBytes), "MAXFILESIZE_LARGE");

    // Exactly the caller's headers: an empty value removes one that curl would add itself.
    bool hasContentType = false, hasAccept = false, hasExpect = false;
    for (const auto& [k, v] : s.requestHeaders) {
        hasContentType |= SameNoCase(k, "Content-Type");
        hasAccept |= SameNoCase(k, "Accept");
        hasExpect |= SameNoCase(k, "Expect");
        std::string line = v.empty() ? k + ";" : k + ": " + v;
        if (curl_slist* l = curl_slist_append(s.headerList, line.c_str()))
            s.headerList = l;
        else
            return setupFailed("cannot store the header " + k);
    }
    std::vector<const char*> removals;
    if (!hasExpect) removals.push_back("Expect:");
    if (!hasAccept) removals.push_back("Accept:");
    if (!hasContentType && s.kind == State::Kind::Post) removals.push_back("Content-Type:");
    for (const char* r : removals) {
        if (curl_slist* l = curl_slist_append(s.headerList, r))
            s.headerList = l;
        else
            return setupFailed("cannot store the headers");
    }
    set(CURLOPT_HTTPHEADER, s.headerList, "HTTPHEADER");

    if (rc != CURLE_OK) {
        return setupFailed(std::string("cannot set ") + failedOption + ": " +
                           curl_easy_strerror(rc));
    }
    s.watch = TransferWatch(s.limits, std::chrono::steady_clock::now());
    if (CURLMcode mrc = WebClient::Instance().Add(&s); mrc != CURLM_OK) {
        return setupFailed(std::string("cannot start the transfer: ") + curl_multi_strerror(mrc));
    }
}

void WebRequest::Abort() {
    State& s = *state_;
    if (!s.started) {
        s.started = true;
    } else if (s.done) {
        return;
    }
    if (s.easy) {
        WebClient::Instance().Remove(s.easy, true);
        s.easy = nullptr;
    }
    if (s.fileRead) WebClient::Instance().RemoveRead(&s);
    s.Fail(WebOutcome::ConnectionError, s.Method() + " " + s.url + " failed: aborted");
    s.done = true;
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
    if (check && !state->result.Ok()) throw WebRequestError(state->result);
    return state->result;
}
WebRequest::Awaiter::~Awaiter() {
    if (state) state->waiter = {};  // a destroyed waiting frame is never resumed
}

}  // namespace engine
