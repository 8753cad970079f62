// WebRequest on the browser's fetch. The page runs the transfers; their answers are queued when
// they arrive and completed by a frame-loop poller (loop step 4), so flows resume on the main
// thread at the same step as with the native transfers. file:// URLs read the in-memory file
// system, where the app folder lies (only after AllowFileUrls()). Redirects are followed only
// after SetFollowRedirects(true). The page reports every received block, so the transfer limits
// (no-data timeout, minimum rate) are watched as natively.
#include <emscripten.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include "engine/loop/FrameLoop.h"
#include "engine/web/HttpText.h"
#include "engine/web/TransferLimits.h"
#include "engine/web/WebRequest.h"

namespace engine {

// The result texts, as the native backend writes them.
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

// Cuts white space at both ends: for " a b " b stops at 1 and e at 4, which leaves "a b". Text of
// white space alone gives an empty string, since b reaches e and the second loop has nothing to
// do.
std::string Trim(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    return std::string(s.substr(b, e - b));
}

}  // namespace

// Returns the first match. No such header gives nullopt, which a caller can tell from a header
// with an empty value. The browser's Headers object lists names in lower case, so a lookup of
// "Content-Type" depends on the comparison without case.
std::optional<std::string> WebResult::Header(std::string_view name) const {
    for (const auto& [k, v] : headers) {
        if (SameNoCase(k, name)) return v;
    }
    return std::nullopt;
}

std::string WebResult::FailureMessage() const {
    std::string message = error;
    // Trim only decides whether the body is worth showing; the body is added as received. "HTTP
    // 404" with the body "no such file" gives two lines, while a body of blanks leaves the error
    // alone.
    if (!Trim(body).empty()) message += "\n" + body;
    return message;
}

// The base class is initialized before result_, so FailureMessage() still reads the full result
// before it is moved away.
WebRequestError::WebRequestError(WebResult result)
    : std::runtime_error(result.FailureMessage()), result_(std::move(result)) {}

// Everything about one request, from its settings to its result. started and done only go from
// false to true, and id is nonzero just while FetchClient lists the state among its running
// transfers.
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
    // There is room for one waiter: a second coroutine awaiting the same unfinished request would
    // replace the first handle, and the first would not be resumed.
    std::coroutine_handle<> waiter;
    // Lets FetchClient turn its raw State pointer back into an owning one. It is weak because a
    // shared_ptr to itself would keep the state alive forever.
    std::weak_ptr<State> self;
    int id = 0;  // the page's transfer, while it runs
    TransferWatch watch;

    std::string Method() const { return kind == Kind::Post ? "POST" : "GET"; }
    void Fail(WebOutcome outcome, std::string error) {
        result.outcome = outcome;
        result.error = std::move(error);
    }
};

namespace {

// How a page transfer ended (the page's codes).
enum class FetchEnd { Answer = 0, NetworkError = 1, Timeout = 2, TooLarge = 3, Redirect = 4 };

// Owns copies of all its strings, because the page frees its buffers as soon as the delivering
// call returns, while the answer waits here for the next Pump.
struct Arrived {
    int id;
    FetchEnd end;
    long status;
    std::string reason;
    std::string body;
    std::string headers;  // JSON: [[name, value], ...]
    std::string error;
};

// clang-format off
EM_JS(void, JsFetchStart, (int id, const char* method, const char* url, const char* body, int bodyLength,
                           const char* headerList, double timeoutMs, double maxBytes, int follow), {
    const controller = new AbortController();
    const headers = new Headers();
    // No destructuring here: the toolchain's minifier drops it.
    JSON.parse(UTF8ToString(headerList)).forEach(function(pair) { headers.append(pair[0], pair[1]); });
    const init = { method: UTF8ToString(method), headers: headers, signal: controller.signal, cache: "no-store",
                   redirect: follow ? "follow" : "manual", credentials: "same-origin" };
    if (init.method === "POST") init.body = HEAPU8.slice(body, body + bodyLength);
    let timedOut = false;
    const timer = timeoutMs > 0 ? setTimeout(() => { timedOut = true; controller.abort(); }, timeoutMs) : 0;
    const done = (end, status, reason, bytes, headerText, error) => {
        if (timer) clearTimeout(timer);
        const put = (data) => { const p = _malloc(data.length + 1); HEAPU8.set(data, p); HEAPU8[p + data.length] = 0; return p; };
        const enc = new TextEncoder();
        const b = put(bytes), h = put(enc.encode(headerText)), r = put(enc.encode(reason)), e = put(enc.encode(error));
        Module._launcher_fetch_arrived(id, end, status, r, b, bytes.length, h, e);
        _free(b); _free(h); _free(r); _free(e);
    };
    const none = new Uint8Array(0);
    fetch(UTF8ToString(url), init).then(async (answer) => {
        if (answer.type === "opaqueredirect") return done(4, 0, "", none, "[]", "");
        const answerHeaders = [];
        answer.headers.forEach((value, name) => answerHeaders.push([name, value]));
        const headerText = JSON.stringify(answerHeaders);
        const length = Number(answer.headers.get("content-length") || 0);
        if (length > maxBytes) { controller.abort(); return done(3, answer.status, "", none, headerText, ""); }
        const chunks = [];
        let total = 0;
        for (const reader = answer.body ? answer.body.getReader() : null; reader;) {
            const block = await reader.read();
            if (block.done) break;
            const value = block.value;
            total += value.length;
            // The running total catches answers whose content-length is absent or too small. With
            // a limit of 1000, blocks of 600 and 600 bytes end the transfer at 1200, before the
            // second one is stored.
            if (total > maxBytes) { controller.abort(); return done(3, answer.status, "", none, headerText, ""); }
            chunks.push(value);
            // Each block is reported while the transfer still runs, so the watch on the C++ side
            // sees progress long before the whole answer is delivered.
            Module._launcher_fetch_received(id, value.length);
        }
        const bytes = new Uint8Array(total);
        let at = 0;
        for (const c of chunks) { bytes.set(c, at); at += c.length; }
        done(0, answer.status, answer.statusText, bytes, headerText, "");
    }).catch((error) => {
        if (timedOut) return done(2, 0, "", none, "[]", "no answer within " + (timeoutMs / 1000) + " s");
        done(1, 0, "", none, "[]", String(error && error.message ? error.message : error));
    });
    Module.launcherFetches = Module.launcherFetches || {};
    Module.launcherFetches[id] = controller;
});

// Aborting makes the pending fetch reject, which still delivers a network error for this id.
// Callers therefore also take the id out of the running map, and Pump then drops that late answer.
EM_JS(void, JsFetchAbort, (int id), {
    const c = Module.launcherFetches && Module.launcherFetches[id];
    if (c) { delete Module.launcherFetches[id]; c.abort(); }
});
// clang-format on

// Transfers of the page by id, and the answers waiting for the poller.
class FetchClient {
public:
    static FetchClient& Instance() {
        // The client is never destroyed, so a WebRequest that ends during static destruction can
        // still call Remove.
        static FetchClient* client = new FetchClient();
        return *client;
    }
    int Add(WebRequest::State* s) {
        if (!poller_) poller_ = FrameLoop::Instance().AddPoller([this] { return Pump(); });
        // Ids count up from 1. That leaves 0 free to mean "no transfer", and a late answer finds
        // no entry instead of a newer request's.
        running_[++lastId_] = s;
        return lastId_;
    }
    void Remove(int id) { running_.erase(id); }
    size_t Running() const { return running_.size(); }
    void Arrive(Arrived a) { arrived_.push_back(std::move(a)); }
    void Received(int id, size_t n) {
        // A block can still come in for a transfer that was aborted; its id is no longer listed
        // and the block is ignored.
        if (auto it = running_.find(id); it != running_.end())
            it->second->watch.OnBytes(n, TransferWatch::Clock::now());
    }
    // A request completed at once (file://, set-up failure) still resumes its flow at the poller.
    void CompleteLater(std::shared_ptr<WebRequest::State> s) {
        if (!poller_) poller_ = FrameLoop::Instance().AddPoller([this] { return Pump(); });
        ready_.push_back(std::move(s));
    }
    bool Pump();

private:
    void Complete(WebRequest::State* s, Arrived& a);
    // These pointers do not own their states, so an entry has to be erased before its state dies.
    // Pump, Abort and the WebRequest destructor each erase it and set the state's id to 0.
    std::map<int, WebRequest::State*> running_;
    std::vector<Arrived> arrived_;
    std::vector<std::shared_ptr<WebRequest::State>> ready_;
    int lastId_ = 0;
    FrameLoop::PollerId poller_ = 0;
};

// Turns the page's answer into the request's result and marks it done. It resumes nobody; Pump
// does that after all arrivals are handled.
void FetchClient::Complete(WebRequest::State* s, Arrived& a) {
    const std::string what = s->Method() + " " + s->url + " failed: ";
    s->result.status = a.status;
    // Parsing with exceptions off gives a discarded value for malformed JSON. That is not an
    // array, so the result just has no headers.
    const auto headers = nlohmann::json::parse(a.headers, nullptr, false);
    if (headers.is_array())
        for (const auto& pair : headers)
            if (pair.is_array() && pair.size() == 2 && pair[0].is_string() && pair[1].is_string())
                s->result.headers.emplace_back(pair[0].get<std::string>(),
                                               pair[1].get<std::string>());
    switch (a.end) {
        case FetchEnd::TooLarge:
            s->Fail(WebOutcome::DataProcessingError,
                    what + "the answer is larger than the limit of " + SizeText(s->maxBodyBytes));
            break;
        case FetchEnd::Timeout:
            s->Fail(WebOutcome::ConnectionError, what + "timed out (" + a.error + ")");
            break;
        case FetchEnd::NetworkError:
            s->Fail(WebOutcome::ConnectionError, what + a.error);
            break;
        case FetchEnd::Redirect:
            s->Fail(WebOutcome::ProtocolError,
                    what + "the server redirected the request, which is not followed");
            break;
        case FetchEnd::Answer:
            // The body is moved over before the status is judged, so that a failed request keeps
            // the server's explanation for FailureMessage().
            s->result.body = std::move(a.body);
            // Only 200 to 299 is a success. A 404 with the reason "Not Found" reads "HTTP 404 Not
            // Found"; HTTP/2 sends no reason text, and then it reads "HTTP 404".
            if (a.status < 200 || a.status >= 300) {
                std::string status = "HTTP " + std::to_string(a.status);
                if (!a.reason.empty()) status += " " + a.reason;
                s->Fail(WebOutcome::ProtocolError, what + status);
            } else {
                s->result.outcome = WebOutcome::Success;
            }
            break;
    }
    s->done = true;
}

// Runs in two phases: first it settles finished, quiet and slow transfers, then it resumes their
// waiters. A resumed flow may start, abort or destroy requests and so change running_, which must
// not happen while the loops above walk it.
bool FetchClient::Pump() {
    // Swapping the queue out means that requests queued by the flows resumed below wait for the
    // next call.
    std::vector<std::shared_ptr<WebRequest::State>> toResume = std::exchange(ready_, {});
    for (Arrived& a : std::exchange(arrived_, {})) {
        auto it = running_.find(a.id);
        if (it == running_.end()) continue;  // aborted or released meanwhile
        WebRequest::State* s = it->second;
        running_.erase(it);
        s->id = 0;
        Complete(s, a);
        // toResume now shares ownership, so the state survives until its turn even if an earlier
        // flow destroys its WebRequest.
        if (auto keep = s->self.lock()) toResume.push_back(std::move(keep));
    }
    // A host that went quiet or is too slow ends its transfer.
    const auto now = TransferWatch::Clock::now();
    // The failures are collected first because erasing from running_ inside the loop over it would
    // invalidate the iterator in use.
    std::vector<std::pair<WebRequest::State*, std::string>> watched;
    for (auto& [id, s] : running_)
        if (auto why = s->watch.Check(now)) watched.emplace_back(s, std::move(*why));
    for (auto& [s, why] : watched) {
        JsFetchAbort(s->id);
        // The entry is erased while s->id still holds its key; setting the id to 0 first would
        // leave a stale pointer in the map.
        running_.erase(s->id);
        s->id = 0;
        s->Fail(WebOutcome::ConnectionError, s->Method() + " " + s->url + " failed: " + why);
        s->done = true;
        if (auto keep = s->self.lock()) toResume.push_back(std::move(keep));
    }
    if (!toResume.empty()) FrameLoop::Instance().NoteProgress();
    // As natively: each waiter is taken right before it resumes, and the state let go first.
    for (auto& keep : toResume) {
        // A flow resumed earlier in this loop may have destroyed a later one. The Awaiter
        // destructor then cleared that waiter, so the handle taken here is null and is skipped.
        auto h = std::exchange(keep->waiter, {});
        keep.reset();
        if (h) h.resume();
    }
    return !running_.empty();
}

}  // namespace

// ---- WebRequest ----

WebRequest::WebRequest(std::shared_ptr<State> state) : state_(std::move(state)) {
    state_->self = state_;
}
WebRequest::WebRequest(WebRequest&&) noexcept = default;
WebRequest& WebRequest::operator=(WebRequest&&) noexcept = default;
WebRequest::~WebRequest() {
    // state_ is null after a move. A transfer still running is aborted and unlisted here, because
    // running_ holds only a raw pointer to the state.
    if (state_ && state_->id) {
        JsFetchAbort(state_->id);
        FetchClient::Instance().Remove(state_->id);
        state_->id = 0;
    }
}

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

// Setting a name again replaces the value but keeps the first spelling and position: "Accept"
// followed by "accept" stays one entry named "Accept".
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
    // Zero, negative and NaN values all become 0, which means no time limit. Start hands the value
    // over in milliseconds, 2.5 as 2500, so a later change does not affect a running transfer.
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
    // The limit itself still passes, as the checks test for greater than: with 1000, a body of
    // 1000 bytes succeeds and one of 1001 fails.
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
    return FetchClient::Instance().Running();
}

void WebRequest::Start() {
    State& s = *state_;
    // Starting twice does nothing, so a request can be started early and awaited later without a
    // second transfer.
    if (s.started) return;
    s.started = true;
    const std::string what = s.Method() + " " + s.url + " failed: ";
    // A file URL needs both AllowFileUrls() and a GET; a POST to one is refused even when files
    // are allowed.
    if (s.url.rfind("file://", 0) == 0 && !(s.allowFile && s.kind == State::Kind::Get)) {
        s.Fail(WebOutcome::ConnectionError, what + "file URLs are not read for this request");
        s.done = true;
        FetchClient::Instance().CompleteLater(state_);
        return;
    }
    if (s.url.rfind("file://", 0) == 0) {
        const std::string path = s.url.substr(7);
        std::ifstream in(path, std::ios::binary);
        std::ostringstream bytes;
        // An empty file sets the fail bit of bytes, not of in, so it still counts as read and
        // succeeds with an empty body.
        if (in) bytes << in.rdbuf();
        if (!in) {
            s.Fail(WebOutcome::ConnectionError, what + "cannot read the file " + path);
        } else if (bytes.str().size() > s.maxBodyBytes) {
            s.Fail(WebOutcome::DataProcessingError,
                   what + "the answer is larger than the limit of " + SizeText(s.maxBodyBytes));
        } else {
            s.result.body = bytes.str();
            s.result.outcome = WebOutcome::Success;
        }
        s.done = true;
        FetchClient::Instance().CompleteLater(state_);
        return;
    }
    // Exactly the caller's headers; an empty value sends none (the browser adds its own).
    nlohmann::json headerList = nlohmann::json::array();
    for (const auto& [k, v] : s.requestHeaders)
        if (!v.empty()) headerList.push_back({k, v});
    // Listing comes before the page call, which needs the id to label its blocks and its answer.
    s.id = FetchClient::Instance().Add(&s);
    s.watch = TransferWatch(s.limits, TransferWatch::Clock::now());
    JsFetchStart(s.id, s.Method().c_str(), s.url.c_str(), s.uploadBody.data(),
                 static_cast<int>(s.uploadBody.size()), headerList.dump().c_str(), s.timeout * 1000,
                 static_cast<double>(s.maxBodyBytes), s.followRedirects ? 1 : 0);
}

void WebRequest::Abort() {
    State& s = *state_;
    if (!s.started) {
        // An abort before the start marks the request as started, so a later Start() or co_await
        // does not send it after all.
        s.started = true;
    } else if (s.done) {
        return;
    }
    if (s.id) {
        JsFetchAbort(s.id);
        // Unlisted before the waiter runs, so the browser's own abort answer cannot overwrite the
        // result set below.
        FetchClient::Instance().Remove(s.id);
        s.id = 0;
    }
    s.Fail(WebOutcome::ConnectionError, s.Method() + " " + s.url + " failed: aborted");
    s.done = true;
    // The waiting flow runs inside this call, not at the poller. It may destroy the request, so
    // nothing may touch s after the resume.
    if (auto h = std::exchange(s.waiter, {})) h.resume();
}

WebRequest::Awaiter WebRequest::operator co_await() & {
    Start();
    return Awaiter{state_, false};
}

// Differs from a plain co_await only in the flag: a failed request throws WebRequestError here,
// while the plain form returns the result for the caller to examine.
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
    // This is a reference into the shared state, so it must not be used after that state is gone.
    return state->result;
}
WebRequest::Awaiter::~Awaiter() {
    // If the coroutine is destroyed while suspended, its handle would dangle and Pump or Abort
    // would resume freed memory. After a normal resume the slot is already empty.
    if (state) state->waiter = {};
}

}  // namespace engine

// The page received `n` bytes of transfer `id`.
extern "C" EMSCRIPTEN_KEEPALIVE void launcher_fetch_received(int id, int n) {
    engine::FetchClient::Instance().Received(id, static_cast<size_t>(n));
}

// The page delivers an answer; it is completed at the next poller step.
extern "C" EMSCRIPTEN_KEEPALIVE void launcher_fetch_arrived(int id, int end, double status,
                                                            const char* reason, const char* body,
                                                            int bodyLength, const char* headers,
                                                            const char* error) {
    // The body is built from its length and keeps NUL bytes, while the other strings end at their
    // first NUL. Only queueing happens here, so no flow resumes inside the browser's callback.
    engine::FetchClient::Instance().Arrive(
        {id, static_cast<engine::FetchEnd>(end), static_cast<long>(status), reason,
         std::string(body, static_cast<size_t>(bodyLength)), headers, error});
}
