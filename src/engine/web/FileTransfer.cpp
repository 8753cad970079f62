#include "engine/web/FileTransfer.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstring>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

namespace engine {

namespace {
class TransferThread;
}

struct FileTransfer::Job {
    FileTransferOptions options;
    TransferThread* thread = nullptr;  // the transfer thread that runs it
    CURL* easy = nullptr;
    int fd = -1;
    char errorBuffer[CURL_ERROR_SIZE] = {};
    std::string reason;        // reason phrase of the final status line
    bool bodyChecked = false;  // the first body bytes decided between file and error body
    bool toFile = false;
    std::string writeError;
    bool hookRefused = false;
    bool tooLarge = false;
    std::string errorBody;
    TransferWatch watch;     // transfer thread
    std::string watchError;  // why the watch ended the transfer

    std::atomic<uint64_t> received{0};
    std::atomic<uint64_t> total{0};
    std::atomic<bool> done{false};
    WebResult result;  // written by the transfer thread before `done` is set

    ~Job() {
        if (easy) curl_easy_cleanup(easy);
        if (fd >= 0) ::close(fd);
    }
    std::string What() const { return "GET " + options.url + " failed: "; }
};

namespace {

constexpr size_t kMaxErrorBody = 64 * 1024;
constexpr long kBufferSize = 256 * 1024;

bool WriteAll(int fd, const char* data, size_t n) {
    while (n > 0) {
        ssize_t w = ::write(fd, data, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// The first byte of a partial answer ("Content-Range: bytes <first>-<last>/<size>"); none
// when the header is missing or unreadable.
std::optional<uint64_t> ResumedAt(const std::vector<std::pair<std::string, std::string>>& headers) {
    for (const auto& [name, value] : headers) {
        if (!EqualsNoCase(name, "Content-Range")) continue;
        std::string_view v = value;
        if (!v.starts_with("bytes ")) return std::nullopt;
        v.remove_prefix(6);
        uint64_t first = 0;
        const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), first);
        if (ec != std::errc() || end == v.data() + v.size() || *end != '-') return std::nullopt;
        return first;
    }
    return std::nullopt;
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
    auto* job = static_cast<FileTransfer::Job*>(user);
    const size_t n = size * count;
    job->watch.OnBytes(n, std::chrono::steady_clock::now());
    if (!job->bodyChecked) {
        job->bodyChecked = true;
        long status = 0;
        curl_easy_getinfo(job->easy, CURLINFO_RESPONSE_CODE, &status);
        job->toFile = status >= 200 && status < 300;
        if (job->toFile && job->options.rangeStart > 0 && status == 206 &&
            ResumedAt(job->result.headers) != job->options.rangeStart) {
            job->writeError = "the server resumed " + job->options.path + " at another byte than " +
                              std::to_string(job->options.rangeStart);
            return 0;
        }
        if (job->toFile && job->options.rangeStart > 0 && status == 200) {
            // The server ignored the range: the file starts over.
            job->result.rangeIgnored = true;
            if (::ftruncate(job->fd, 0) != 0 || ::lseek(job->fd, 0, SEEK_SET) < 0) {
                job->writeError =
                    "cannot restart " + job->options.path + ": " + std::strerror(errno);
                return 0;
            }
            job->received.store(0, std::memory_order_relaxed);
            if (job->options.onRestart) job->options.onRestart();
        }
    }
    if (!job->toFile) {
        if (job->errorBody.size() < kMaxErrorBody) {
            job->errorBody.append(data, std::min(n, kMaxErrorBody - job->errorBody.size()));
        }
        return n;
    }
    const uint64_t now = job->received.load(std::memory_order_relaxed) + n;
    if (job->options.maxBytes > 0 && now > job->options.maxBytes) {
        job->tooLarge = true;
        return 0;
    }
    if (job->options.onData && !job->options.onData(reinterpret_cast<const uint8_t*>(data), n)) {
        job->hookRefused = true;
        return 0;
    }
    if (!WriteAll(job->fd, data, n)) {
        job->writeError = "cannot write " + job->options.path + ": " + std::strerror(errno);
        return 0;
    }
    job->received.store(now, std::memory_order_relaxed);
    return n;
}

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
    auto* job = static_cast<FileTransfer::Job*>(user);
    const size_t n = size * count;
    std::string_view line(data, n);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.starts_with("HTTP/")) {
        job->result.headers.clear();
        size_t sp1 = line.find(' ');
        size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
        job->reason = sp2 == std::string_view::npos ? "" : std::string(line.substr(sp2 + 1));
        return n;
    }
    size_t colon = line.find(':');
    if (colon != std::string_view::npos) {
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
        job->result.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    }
    return n;
}

int OnProgress(void* user, curl_off_t dlTotal, curl_off_t, curl_off_t, curl_off_t) {
    auto* job = static_cast<FileTransfer::Job*>(user);
    if (dlTotal > 0 && job->toFile) {
        const uint64_t base = job->result.rangeIgnored ? 0 : job->options.rangeStart;
        job->total.store(base + static_cast<uint64_t>(dlTotal), std::memory_order_relaxed);
    }
    return 0;
}

void Finish(FileTransfer::Job& job, CURLcode code, bool aborted) {
    long status = 0;
    if (job.easy) curl_easy_getinfo(job.easy, CURLINFO_RESPONSE_CODE, &status);
    WebResult& r = job.result;
    r.status = status;
    if (job.fd >= 0) {
        if (::close(job.fd) != 0 && job.writeError.empty()) {
            job.writeError = "cannot write " + job.options.path + ": " + std::strerror(errno);
        }
        job.fd = -1;
    }
    const std::string what = job.What();
    const std::string detail = job.errorBuffer[0] ? job.errorBuffer : curl_easy_strerror(code);
    if (!job.watchError.empty()) {
        r.outcome = WebOutcome::ConnectionError;
        r.error = what + job.watchError;
    } else if (aborted) {
        r.outcome = WebOutcome::ConnectionError;
        r.error = what + "aborted";
    } else if (!job.writeError.empty()) {
        r.outcome = WebOutcome::DataProcessingError;
        r.error = what + job.writeError;
    } else if (job.tooLarge) {
        r.outcome = WebOutcome::DataProcessingError;
        r.error =
            what + "the file is larger than " + std::to_string(job.options.maxBytes) + " bytes";
    } else if (job.hookRefused) {
        r.outcome = WebOutcome::DataProcessingError;
        r.error = what + "the received data was refused";
    } else if (code == CURLE_OPERATION_TIMEDOUT) {
        r.outcome = WebOutcome::ConnectionError;
        r.error = what + "no data received in time (" + detail + ")";
    } else if (code != CURLE_OK) {
        r.outcome = WebOutcome::ConnectionError;
        r.error = what + detail;
    } else if (status < 200 || status >= 300) {
        r.outcome = WebOutcome::ProtocolError;
        r.error =
            what + "HTTP " + std::to_string(status) + (job.reason.empty() ? "" : " " + job.reason);
        r.body = std::move(job.errorBody);
    } else {
        r.outcome = WebOutcome::Success;
    }
    if (job.easy) {
        curl_easy_cleanup(job.easy);
        job.easy = nullptr;
    }
    job.done.store(true, std::memory_order_release);
}

// The transfer thread: one multi handle, woken when transfers are added or aborted.
class TransferThread {
public:
    TransferThread() {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        multi_ = curl_multi_init();
        if (multi_) thread_ = std::thread([this] { Run(); });
    }

    bool Add(std::shared_ptr<FileTransfer::Job> job) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!multi_) return false;
        inbox_.push_back(std::move(job));
        active_.fetch_add(1);
        curl_multi_wakeup(multi_);
        return true;
    }

    void Abort(const std::shared_ptr<FileTransfer::Job>& job) {
        std::lock_guard<std::mutex> lock(mutex_);
        aborts_.push_back(job);
        curl_multi_wakeup(multi_);
    }

    size_t Active() const { return active_.load(); }

private:
    void Run() {
        for (;;) {
            std::vector<std::shared_ptr<FileTransfer::Job>> added, aborted;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                added.swap(inbox_);
                aborted.swap(aborts_);
            }
            for (auto& job : added) {
                if (curl_multi_add_handle(multi_, job->easy) != CURLM_OK) {
                    std::snprintf(job->errorBuffer, sizeof job->errorBuffer, "%s",
                                  "cannot start the transfer");
                    Done(*job, CURLE_FAILED_INIT, false);
                    continue;
                }
                job->watch = TransferWatch(job->options.limits, std::chrono::steady_clock::now());
                running_[job->easy] = job;
            }
            for (auto& job : aborted) {
                auto it = running_.find(job->easy);
                if (job->easy == nullptr || it == running_.end()) continue;
                curl_multi_remove_handle(multi_, job->easy);
                running_.erase(it);
                Done(*job, CURLE_OK, true);
            }
            int still = 0;
            curl_multi_perform(multi_, &still);
            int left = 0;
            while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
                if (msg->msg != CURLMSG_DONE) continue;
                auto it = running_.find(msg->easy_handle);
                if (it == running_.end()) continue;
                auto job = it->second;
                running_.erase(it);
                curl_multi_remove_handle(multi_, job->easy);
                Done(*job, msg->data.result, false);
            }
            // A transfer that received nothing for too long, or too little, fails.
            const auto now = std::chrono::steady_clock::now();
            for (auto it = running_.begin(); it != running_.end();) {
                auto job = it->second;
                if (auto why = job->watch.Check(now)) {
                    it = running_.erase(it);
                    curl_multi_remove_handle(multi_, job->easy);
                    job->watchError = *why;
                    Done(*job, CURLE_OPERATION_TIMEDOUT, false);
                } else {
                    ++it;
                }
            }
            curl_multi_poll(multi_, nullptr, 0, running_.empty() ? 1000 : 50, nullptr);
        }
    }

    void Done(FileTransfer::Job& job, CURLcode code, bool aborted) {
        Finish(job, code, aborted);
        active_.fetch_sub(1);
    }

    CURLM* multi_ = nullptr;
    std::thread thread_;
    std::mutex mutex_;
    std::vector<std::shared_ptr<FileTransfer::Job>> inbox_, aborts_;
    std::unordered_map<CURL*, std::shared_ptr<FileTransfer::Job>> running_;  // transfer thread
    std::atomic<size_t> active_{0};
};

// A few transfer threads, so that checksums of parallel files are computed in parallel; a new
// transfer goes to the thread with the fewest.
class TransferPool {
public:
    static constexpr size_t kThreads = 4;
    static TransferPool& Instance() {
        // Never destroyed: the threads may still be waiting when static objects go away.
        static TransferPool* instance = new TransferPool();
        return *instance;
    }
    TransferThread& Pick() {
        TransferThread* best = threads_[0].get();
        for (auto& t : threads_) {
            if (t->Active() < best->Active()) best = t.get();
        }
        return *best;
    }
    size_t Active() const {
        size_t n = 0;
        for (const auto& t : threads_) n += t->Active();
        return n;
    }

private:
    TransferPool() {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        for (size_t i = 0; i < kThreads; ++i)
            threads_.push_back(std::make_unique<TransferThread>());
    }
    std::vector<std::unique_ptr<TransferThread>> threads_;
};

}  // namespace

FileTransfer::FileTransfer(std::shared_ptr<Job> job) : job_(std::move(job)) {}
FileTransfer::~FileTransfer() {
    if (!IsDone()) Abort();
}

bool FileTransfer::IsDone() const {
    return job_->done.load(std::memory_order_acquire);
}
uint64_t FileTransfer::Received() const {
    return job_->received.load(std::memory_order_relaxed);
}
uint64_t FileTransfer::Total() const {
    return job_->total.load(std::memory_order_relaxed);
}
const WebResult& FileTransfer::Result() const {
    return job_->result;
}
const std::string& FileTransfer::Url() const {
    return job_->options.url;
}
size_t FileTransfer::RunningCount() {
    return TransferPool::Instance().Active();
}

void FileTransfer::Abort() {
    if (IsDone() || !job_->thread) return;
    job_->thread->Abort(job_);
}

std::shared_ptr<FileTransfer> FileTransfer::Start(FileTransferOptions options) {
    auto job = std::make_shared<Job>();
    job->options = std::move(options);
    std::shared_ptr<FileTransfer> transfer(new FileTransfer(job));
    TransferThread& thread = TransferPool::Instance().Pick();
    auto setupFailed = [&](const std::string& why) {
        job->result.outcome = WebOutcome::DataProcessingError;
        job->result.error = job->What() + why;
        if (job->easy) {
            curl_easy_cleanup(job->easy);
            job->easy = nullptr;
        }
        if (job->fd >= 0) {
            ::close(job->fd);
            job->fd = -1;
        }
        job->done.store(true, std::memory_order_release);
        return transfer;
    };

    const FileTransferOptions& o = job->options;
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (o.rangeStart > 0 ? O_APPEND : O_TRUNC);
    job->fd = ::open(o.path.c_str(), flags, 0644);
    if (job->fd < 0) return setupFailed("cannot open " + o.path + ": " + std::strerror(errno));
    if (o.rangeStart > 0) {
        const off_t have = ::lseek(job->fd, 0, SEEK_END);
        if (have < 0 || static_cast<uint64_t>(have) != o.rangeStart) {
            return setupFailed("cannot resume " + o.path + " at byte " +
                               std::to_string(o.rangeStart) + ": the file holds " +
                               std::to_string(have < 0 ? 0 : have) + " bytes");
        }
        job->received.store(o.rangeStart);
    }

    job->easy = curl_easy_init();
    if (!job->easy) return setupFailed("cannot create a transfer");
    CURLcode rc = CURLE_OK;
    std::string failedOption;
    auto set = [&](CURLoption option, auto value, const char* name) {
        if (rc != CURLE_OK) return;
        rc = curl_easy_setopt(job->easy, option, value);
        if (rc != CURLE_OK) failedOption = name;
    };
    Job* self = job.get();
    set(CURLOPT_URL, o.url.c_str(), "URL");
    set(CURLOPT_PROTOCOLS_STR, "http,https", "PROTOCOLS_STR");
    set(CURLOPT_NOSIGNAL, 1L, "NOSIGNAL");
    set(CURLOPT_ERRORBUFFER, self->errorBuffer, "ERRORBUFFER");
    set(CURLOPT_BUFFERSIZE, kBufferSize, "BUFFERSIZE");
    set(CURLOPT_WRITEFUNCTION, &OnBody, "WRITEFUNCTION");
    set(CURLOPT_WRITEDATA, self, "WRITEDATA");
    set(CURLOPT_HEADERFUNCTION, &OnHeader, "HEADERFUNCTION");
    set(CURLOPT_HEADERDATA, self, "HEADERDATA");
    set(CURLOPT_NOPROGRESS, 0L, "NOPROGRESS");
    set(CURLOPT_XFERINFOFUNCTION, &OnProgress, "XFERINFOFUNCTION");
    set(CURLOPT_XFERINFODATA, self, "XFERINFODATA");
    set(CURLOPT_SSL_VERIFYPEER, 1L, "SSL_VERIFYPEER");
    set(CURLOPT_SSL_VERIFYHOST, 2L, "SSL_VERIFYHOST");
    set(CURLOPT_HTTPGET, 1L, "HTTPGET");
    if (o.rangeStart > 0) {
        // A plain Range header rather than curl's resume option: that one fails a 200 answer
        // (a server that ignores ranges) instead of letting the file start over.
        const std::string range = std::to_string(o.rangeStart) + "-";
        set(CURLOPT_RANGE, range.c_str(), "RANGE");
    }
    if (o.limits.noDataTimeout > 0) {
        set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::ceil(o.limits.noDataTimeout * 1000)),
            "CONNECTTIMEOUT_MS");
    }
    if (rc != CURLE_OK) {
        return setupFailed("cannot set " + failedOption + ": " + curl_easy_strerror(rc));
    }
    job->thread = &thread;
    if (!thread.Add(job)) return setupFailed("no transfer thread");
    return transfer;
}

}  // namespace engine
