/*
 * Wraps libcurl's easy and multi handles so that option and multi-handle failures come back as
 * text, an exception or a log line. A transfer gets its header lines first, then Setup creates the
 * handle and applies the spec, and a Multi drives it until TakeDone reports its code. MapFinished
 * then turns that code and the HTTP status into a WebResult. It reads both status and headers from
 * the live easy handle, so it has to run before Release.
 */
#include "engine/web/CurlCore.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <mutex>
#include <stdexcept>

#include "engine/log/Log.h"

namespace engine::curl {

void GlobalInit() {
    // curl handles may be made on several threads; call_once makes the later callers wait until
    // the first has finished the set-up.
    static std::once_flag once;
    std::call_once(once, [] {
        // Never cleaned up: transfer threads may outlive static destruction.
        if (CURLcode rc = curl_global_init(CURL_GLOBAL_DEFAULT); rc != CURLE_OK) {
            Log::Error(std::string("curl::GlobalInit(): libcurl cannot start: ") +
                       curl_easy_strerror(rc) + "; every transfer will fail");
        }
    });
}

// ---- Easy ----

Easy::~Easy() {
    Release();
}

void Easy::Release() {
    // The handle goes first: curl keeps a pointer to the header list rather than a copy, so the
    // list must outlive it. Both pointers are cleared, which makes a second Release, such as the
    // destructor's, do nothing.
    if (handle_) curl_easy_cleanup(handle_);
    handle_ = nullptr;
    if (headers_) curl_slist_free_all(headers_);
    headers_ = nullptr;
}

bool Easy::AddHeader(const std::string& line) {
    // On failure curl returns null and leaves the old list as it was. Assigning straight to
    // headers_ would lose that list and leak it.
    curl_slist* l = curl_slist_append(headers_, line.c_str());
    if (!l) return false;
    headers_ = l;
    return true;
}

std::optional<std::string> Easy::Setup(const EasySpec& spec) {
    GlobalInit();
    handle_ = curl_easy_init();
    if (!handle_) return "cannot create a transfer";
    CURLcode rc = CURLE_OK;
    const char* failed = "";
    // The first failure sticks: later calls do nothing, so `failed` and `rc` still describe the
    // option that went wrong when they are checked at the end.
    auto set = [&](CURLoption option, auto value, const char* name) {
        if (rc != CURLE_OK) return;
        rc = curl_easy_setopt(handle_, option, value);
        if (rc != CURLE_OK) failed = name;
    };
    // Rounds up, because curl reads 0 as "no limit of your own": 0.0004 seconds becomes 1 ms,
    // where plain truncation would drop the limit.
    auto ms = [](double seconds) { return static_cast<long>(std::ceil(seconds * 1000)); };
    set(CURLOPT_URL, spec.url, "URL");
    set(CURLOPT_PROTOCOLS_STR, spec.protocols, "PROTOCOLS_STR");
    set(CURLOPT_NOSIGNAL, 1L, "NOSIGNAL");
    set(CURLOPT_ERRORBUFFER, errorBuffer_, "ERRORBUFFER");
    if (spec.bufferSize > 0) set(CURLOPT_BUFFERSIZE, spec.bufferSize, "BUFFERSIZE");
    set(CURLOPT_WRITEFUNCTION, spec.onBody, "WRITEFUNCTION");
    set(CURLOPT_WRITEDATA, spec.user, "WRITEDATA");
    set(CURLOPT_HEADERFUNCTION, &Easy::OnHeaderLine, "HEADERFUNCTION");
    set(CURLOPT_HEADERDATA, static_cast<void*>(this), "HEADERDATA");
    // curl leaves its progress callback off by default, so NOPROGRESS has to be cleared for the
    // callback to run.
    if (spec.onProgress) {
        set(CURLOPT_NOPROGRESS, 0L, "NOPROGRESS");
        set(CURLOPT_XFERINFOFUNCTION, spec.onProgress, "XFERINFOFUNCTION");
        set(CURLOPT_XFERINFODATA, spec.user, "XFERINFODATA");
    }
    set(CURLOPT_FOLLOWLOCATION, spec.followRedirects ? 1L : 0L, "FOLLOWLOCATION");
    if (spec.followRedirects) {
        set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https", "REDIR_PROTOCOLS_STR");
        set(CURLOPT_MAXREDIRS, 10L, "MAXREDIRS");
    }
    set(CURLOPT_SSL_VERIFYPEER, 1L, "SSL_VERIFYPEER");
    set(CURLOPT_SSL_VERIFYHOST, 2L, "SSL_VERIFYHOST");
    if (spec.timeout > 0) set(CURLOPT_TIMEOUT_MS, ms(spec.timeout), "TIMEOUT_MS");
    if (spec.connectTimeout > 0)
        set(CURLOPT_CONNECTTIMEOUT_MS, ms(spec.connectTimeout), "CONNECTTIMEOUT_MS");
    // curl does not copy the POST data. `spec.body` must be non-null here, and its string must
    // stay alive and unchanged until the transfer ends.
    if (spec.post) {
        set(CURLOPT_POST, 1L, "POST");
        set(CURLOPT_POSTFIELDS, spec.body->data(), "POSTFIELDS");
        set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(spec.body->size()),
            "POSTFIELDSIZE_LARGE");
    } else {
        set(CURLOPT_HTTPGET, 1L, "HTTPGET");
    }
    // A plain Range header rather than curl's resume option: that one fails a 200 answer (a
    // server that ignores ranges) instead of letting the file start over.
    if (spec.range) set(CURLOPT_RANGE, spec.range, "RANGE");
    if (spec.maxFileSize > 0) set(CURLOPT_MAXFILESIZE_LARGE, spec.maxFileSize, "MAXFILESIZE_LARGE");
    // Passes only the list's head, so lines are to be added before this point.
    if (headers_) set(CURLOPT_HTTPHEADER, headers_, "HTTPHEADER");
    if (rc != CURLE_OK) return std::string("cannot set ") + failed + ": " + curl_easy_strerror(rc);
    return std::nullopt;
}

// curl calls this once per header line, status lines included. Returning anything but the full
// byte count would make curl abort the transfer.
size_t Easy::OnHeaderLine(char* data, size_t size, size_t count, void* self) {
    const size_t n = size * count;
    std::string_view line(data, n);
    if (!line.starts_with("HTTP/")) return n;  // the fields come from curl's header store
    // A new answer (after 100 Continue or a redirect): only the final one's reason is kept.
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back())))
        line.remove_suffix(1);
    const size_t sp1 = line.find(' ');
    // The reason is what follows the second space: "HTTP/1.1 404 Not Found" gives "Not Found".
    // "HTTP/2 200" has no second space once trimmed, so its reason is empty.
    const size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
    std::string_view reason = sp2 == std::string_view::npos ? "" : line.substr(sp2 + 1);
    while (!reason.empty() && std::isspace(static_cast<unsigned char>(reason.front())))
        reason.remove_prefix(1);
    // Overwritten by each status line, even with an empty reason, so that a redirect's words do
    // not stick to the final answer.
    static_cast<Easy*>(self)->reason_ = std::string(reason);
    return n;
}

// Gives 0 when there is no handle or no answer has come yet. MapFinished therefore treats a 0 as
// outside 2xx.
long Easy::Status() const {
    long status = 0;
    if (handle_ && curl_easy_getinfo(handle_, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK)
        status = 0;
    return status;
}

std::optional<std::string> Easy::Header(const char* name) const {
    curl_header* h = nullptr;
    // Request -1 means the last one in a redirect chain, and index 0 the first header of that
    // name. The value is copied because curl owns the returned struct and may overwrite it.
    if (!handle_ || curl_easy_header(handle_, name, 0, CURLH_HEADER, -1, &h) != CURLHE_OK)
        return std::nullopt;
    return std::string(h->value);
}

std::vector<std::pair<std::string, std::string>> Easy::FinalHeaders() const {
    std::vector<std::pair<std::string, std::string>> out;
    if (!handle_) return out;
    // Each call takes the previous header to find the next one; null starts the walk and also ends
    // it.
    for (curl_header* h = nullptr; (h = curl_easy_nextheader(handle_, CURLH_HEADER, -1, h));) {
        out.emplace_back(h->name, h->value);
    }
    return out;
}

std::string Easy::Detail(CURLcode code) const {
    // curl does not fill the buffer for every error, hence the fallback to the code's general
    // text.
    return errorBuffer_[0] ? std::string(errorBuffer_) : std::string(curl_easy_strerror(code));
}

// ---- outcomes ----

void Fail(WebResult& r, WebOutcome outcome, std::string error, bool retryable) {
    r.outcome = outcome;
    r.error = std::move(error);
    r.retryable = retryable;
}

// Checks curl's code before the status: a transfer that broke off halfway may already have a 200,
// yet it is no success.
void MapFinished(WebResult& r, const std::string& what, CURLcode code, const Easy& easy,
                 std::string_view timeoutWords) {
    r.status = easy.Status();
    r.headers = easy.FinalHeaders();
    if (code == CURLE_OPERATION_TIMEDOUT) {
        Fail(r, WebOutcome::ConnectionError,
             what + std::string(timeoutWords) + " (" + easy.Detail(code) + ")", true);
    } else if (code != CURLE_OK) {
        Fail(r, WebOutcome::ConnectionError, what + easy.Detail(code), true);
    } else if (r.status < 200 || r.status >= 300) {
        // Redirects that were not followed are no answer either.
        std::string status = "HTTP " + std::to_string(r.status);
        // HTTP/2 answers carry no reason, so the text may be just "HTTP 404".
        if (!easy.Reason().empty()) status += " " + easy.Reason();
        Fail(r, WebOutcome::ProtocolError, what + status, true);
    } else {
        r.outcome = WebOutcome::Success;
    }
}

// ---- Multi ----

Multi::Multi() {
    GlobalInit();
    multi_ = curl_multi_init();
    if (!multi_) throw std::runtime_error("curl::Multi(): libcurl cannot make a multi handle");
}

Multi::~Multi() {
    if (CURLMcode rc = curl_multi_cleanup(multi_); rc != CURLM_OK) {
        Log::Error(std::string("curl::Multi::~Multi(): ") + curl_multi_strerror(rc));
    }
}

std::optional<std::string> Multi::Add(CURL* easy) {
    if (CURLMcode rc = curl_multi_add_handle(multi_, easy); rc != CURLM_OK) {
        return std::string("cannot start the transfer: ") + curl_multi_strerror(rc);
    }
    return std::nullopt;
}

void Multi::Remove(CURL* easy) {
    if (CURLMcode rc = curl_multi_remove_handle(multi_, easy); rc != CURLM_OK) {
        Log::Error(std::string("curl::Multi::Remove(): ") + curl_multi_strerror(rc));
    }
}

// Also refreshes the count that Running returns. One transfer's failure does not show here; it
// arrives as that transfer's code through TakeDone.
std::optional<std::string> Multi::Perform() {
    if (CURLMcode rc = curl_multi_perform(multi_, &running_); rc != CURLM_OK) {
        return std::string("the transfer engine failed: ") + curl_multi_strerror(rc);
    }
    return std::nullopt;
}

std::optional<std::string> Multi::Poll(int timeoutMs, curl_waitfd* extra, unsigned extraCount) {
    // Unlike curl_multi_wait, curl_multi_poll sleeps for the timeout even when there is no socket
    // to watch, so a loop around it does not spin.
    if (CURLMcode rc = curl_multi_poll(multi_, extra, extraCount, timeoutMs, nullptr);
        rc != CURLM_OK) {
        return std::string("the transfer engine failed: ") + curl_multi_strerror(rc);
    }
    return std::nullopt;
}

void Multi::Wakeup() {
    // A wakeup sent while no poll is waiting is not lost: it makes the next poll return at once.
    if (CURLMcode rc = curl_multi_wakeup(multi_); rc != CURLM_OK) {
        Log::Error(std::string("curl::Multi::Wakeup(): ") + curl_multi_strerror(rc));
    }
}

std::vector<std::pair<CURL*, CURLcode>> Multi::TakeDone() {
    std::vector<std::pair<CURL*, CURLcode>> done;
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
        // Copies the handle and code out, since the message is no longer valid after its handle is
        // removed. The caller can thus remove handles while walking the returned list.
        if (msg->msg == CURLMSG_DONE) done.emplace_back(msg->easy_handle, msg->data.result);
    }
    return done;
}

}  // namespace engine::curl
