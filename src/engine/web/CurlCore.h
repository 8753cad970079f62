// The one place that speaks to libcurl, shared by WebRequest (answers in memory, main thread)
// and FileTransfer (files, transfer threads): the process-wide set-up, easy handles set up with
// every option checked, the final answer's status and headers, the outcome of a finished
// transfer, and multi handles whose every call is checked. Internal to engine/web.
//
//   curl::Easy easy;
//   if (auto why = easy.Setup({.url = url.c_str(), .onBody = &OnBody, .user = this})) fail(*why);
//   curl::Multi multi;                      // one per thread that runs transfers
//   if (auto why = multi.Add(easy.Handle())) fail(*why);
//   ... multi.Perform(); for (auto [h, code] : multi.TakeDone()) MapFinished(result, what, code,
//   easy, "timed out");
#pragma once

#include <curl/curl.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/web/HttpText.h"
#include "engine/web/WebRequest.h"

namespace engine::curl {

// libcurl's global set-up, once per process, before the first handle.
void GlobalInit();

// What one transfer asks of its easy handle. Options left at their zero value are not set.
struct EasySpec {
    const char* url = nullptr;
    const char* protocols = "http,https";
    bool post = false;
    const std::string* body = nullptr;  // POST: sent raw, exactly these bytes
    bool followRedirects = false;       // http and https only, at most 10
    double timeout = 0;                 // seconds, whole transfer
    double connectTimeout = 0;          // seconds
    long bufferSize = 0;
    const char* range = nullptr;  // "first-"
    curl_off_t maxFileSize = 0;
    curl_write_callback onBody = nullptr;
    curl_xferinfo_callback onProgress = nullptr;
    void* user = nullptr;  // handed to onBody and onProgress
};

// One easy handle and what every transfer keeps of it. Neither copied nor moved: curl holds
// pointers into it (error buffer, header callback).
class Easy {
public:
    Easy() = default;
    ~Easy();
    Easy(const Easy&) = delete;
    Easy& operator=(const Easy&) = delete;

    // Appends one line to the request's header list ("Name: value", "Name;" or "Name:");
    // before Setup, which sends the list in place of curl's own headers.
    [[nodiscard]] bool AddHeader(const std::string& line);
    // Creates and sets up the handle; what failed ("cannot set URL: ...") or none.
    [[nodiscard]] std::optional<std::string> Setup(const EasySpec& spec);
    CURL* Handle() const { return handle_; }
    void Release();  // cleans the handle up now

    // The answer so far (callbacks included) or once done.
    long Status() const;
    const std::string& Reason() const { return reason_; }  // of the final status line
    std::optional<std::string> Header(const char* name) const;
    // The final answer's headers, in the order they came.
    std::vector<std::pair<std::string, std::string>> FinalHeaders() const;
    // curl's words for a failed transfer: its error buffer, else the code's text.
    std::string Detail(CURLcode code) const;

private:
    static size_t OnHeaderLine(char* data, size_t size, size_t count, void* self);
    CURL* handle_ = nullptr;
    curl_slist* headers_ = nullptr;
    char errorBuffer_[CURL_ERROR_SIZE] = {};
    std::string reason_;
};

// A failure of the transfer itself; `retryable` says whether another try can help.
void Fail(WebResult& r, WebOutcome outcome, std::string error, bool retryable);

// The result of a transfer that curl finished and no check of ours ended: curl's error
// (timeouts as "<timeoutWords> (...)"), else an HTTP status outside 2xx, else success. Takes the
// status and the final headers from `easy`.
void MapFinished(WebResult& r, const std::string& what, CURLcode code, const Easy& easy,
                 std::string_view timeoutWords);

// A multi handle; every call's result is checked. One per thread that runs transfers.
class Multi {
public:
    Multi();  // throws std::runtime_error when curl cannot make one
    ~Multi();
    Multi(const Multi&) = delete;
    Multi& operator=(const Multi&) = delete;

    [[nodiscard]] std::optional<std::string> Add(CURL* easy);
    void Remove(CURL* easy);  // a failure is logged: the handle is released all the same
    // Moves the transfers on; a failure means none of them can go on.
    [[nodiscard]] std::optional<std::string> Perform();
    // Waits for socket activity, `extra` descriptors, Wakeup or the timeout.
    [[nodiscard]] std::optional<std::string> Poll(int timeoutMs, curl_waitfd* extra = nullptr,
                                                  unsigned extraCount = 0);
    void Wakeup();  // any thread
    // The transfers that finished since the last call.
    std::vector<std::pair<CURL*, CURLcode>> TakeDone();
    int Running() const { return running_; }

private:
    CURLM* multi_ = nullptr;
    int running_ = 0;
};

}  // namespace engine::curl
