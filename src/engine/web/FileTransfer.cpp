/*
 * Downloads a URL straight into a file on a transfer thread, optionally resuming at a byte offset.
 * Start moves the options into a shared Job, sets up curl and hands the job over; Prepare then
 * opens and checks the file, OnBody writes what arrives, and Finish closes it and settles the
 * result. The FileTransfer handle only watches the job through atomics. Setting `done` is the last
 * step of each ending, and it publishes the plain result fields to whoever reads IsDone as true.
 */
#include "engine/web/FileTransfer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <optional>
#include <string_view>

#include "engine/web/CurlCore.h"
#include "engine/web/TransferThreads.h"

namespace engine {

// State shared by the handle and the transfer thread. Only the atomics may be read while the
// transfer runs; the other changing fields belong to the thread until `done` is set.
struct FileTransfer::Job : ThreadTransfer {
    FileTransferOptions options;
    curl::Easy easy;
    std::string range;  // the Range header's value, kept for curl
    int fd = -1;
    bool bodyChecked = false;  // the first body bytes decided between file and error body
    bool toFile = false;
    // This and the two flags below record why OnBody stopped the transfer, since curl itself
    // reports just a generic write error.
    std::string writeError;
    bool hookRefused = false;
    bool tooLarge = false;
    std::string errorBody;
    bool started = false;  // handed to a transfer thread

    // Size of the file so far, bytes from before a resume included.
    std::atomic<uint64_t> received{0};
    // Expected size of the whole file, or 0 while unknown.
    std::atomic<uint64_t> total{0};
    std::atomic<bool> done{false};
    WebResult result;  // written by the transfer thread before `done` is set

    // Closes a file that neither Prepare nor Finish has closed.
    ~Job() override {
        if (fd >= 0) ::close(fd);
    }
    std::string What() const { return "GET " + options.url + " failed: "; }
    CURL* Handle() const override { return easy.Handle(); }
    const TransferLimits& Limits() const override { return options.limits; }
    bool Prepare() override;
    void Finish(CURLcode code, std::optional<std::string> why) override;
};

namespace {

// Enough of an error page for a message, without letting a large one fill memory.
constexpr size_t kMaxErrorBody = 64 * 1024;
constexpr long kBufferSize = 256 * 1024;

// write may take fewer bytes than asked or be interrupted by a signal, so it loops until all are
// out. On failure errno is left for the caller's message.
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

// The first byte of a partial answer ("Content-Range: bytes <first>-<last>/<size>"); none
// when the header is missing or unreadable.
std::optional<uint64_t> ResumedAt(const curl::Easy& easy) {
    const auto header = easy.Header("Content-Range");
    if (!header) return std::nullopt;
    std::string_view v = *header;
    if (!v.starts_with("bytes ")) return std::nullopt;
    v.remove_prefix(6);
    uint64_t first = 0;
    const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), first);
    if (ec != std::errc() || end == v.data() + v.size() || *end != '-') return std::nullopt;
    return first;
}

// Runs on the transfer thread for each piece of body. Returning 0 for a non-empty piece makes curl
// end the transfer, so a reason is recorded before each such return.
size_t OnBody(char* data, size_t size, size_t count, void* user) {
    auto* job = static_cast<FileTransfer::Job*>(user);
    const size_t n = size * count;
    job->watch.OnBytes(n, std::chrono::steady_clock::now());
    if (!job->bodyChecked) {
        job->bodyChecked = true;
        const long status = job->easy.Status();
        // Anything outside 2xx is an error page and must not end up in the file.
        job->toFile = status >= 200 && status < 300;
        // A missing Content-Range gives none, which equals no offset, so a 206 that does not say
        // where it starts is refused too.
        if (job->toFile && job->options.rangeStart > 0 && status == 206 &&
            ResumedAt(job->easy) != job->options.rangeStart) {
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
            // Drops the count from the resume offset to 0, so a progress reader can see it go
            // backwards.
            job->received.store(0, std::memory_order_relaxed);
            // Called ahead of the first onData, so a hook that keeps running state can reset it
            // before the file's new first bytes.
            if (job->options.onRestart) job->options.onRestart();
        }
    }
    if (!job->toFile) {
        if (job->errorBody.size() < kMaxErrorBody) {
            job->errorBody.append(data, std::min(n, kMaxErrorBody - job->errorBody.size()));
        }
        // Bytes over the cap are dropped but still reported as taken, so the transfer ends
        // normally and keeps its HTTP status.
        return n;
    }
    const uint64_t now = job->received.load(std::memory_order_relaxed) + n;
    // Checked before writing, on the whole file's size: resuming at 1000 with a limit of 1500, a
    // piece of 600 makes 1600 and is refused entirely.
    if (job->options.maxBytes > 0 && now > job->options.maxBytes) {
        job->tooLarge = true;
        return 0;
    }
    // The hook sees each piece before the file does, so refused data is not written.
    if (job->options.onData && !job->options.onData(reinterpret_cast<const uint8_t*>(data), n)) {
        job->hookRefused = true;
        return 0;
    }
    if (!WriteAll(job->fd, data, n)) {
        job->writeError = "cannot write " + job->options.path + ": " + std::strerror(errno);
        return 0;
    }
    // Counted only once written, so progress does not run ahead of the file.
    job->received.store(now, std::memory_order_relaxed);
    return n;
}

int OnProgress(void* user, curl_off_t dlTotal, curl_off_t, curl_off_t, curl_off_t) {
    auto* job = static_cast<FileTransfer::Job*>(user);
    // An error page's length is not shown as the file's size, and curl passes 0 while the length
    // is unknown.
    if (dlTotal > 0 && job->toFile) {
        // curl counts this answer's body alone. Resuming at 400 with 600 bytes to come gives 1000;
        // if the range was ignored, the answer is the whole file and nothing is added.
        const uint64_t base = job->result.rangeIgnored ? 0 : job->options.rangeStart;
        job->total.store(base + static_cast<uint64_t>(dlTotal), std::memory_order_relaxed);
    }
    return 0;
}

}  // namespace

bool FileTransfer::Job::Prepare() {
    // Here, not on the main thread: a slow disk or a planted FIFO never holds a frame. Only a
    // regular file is written, never one behind a link, and the open never waits.
    auto failed = [&](const std::string& why) {
        curl::Fail(result, WebOutcome::DataProcessingError, What() + why, false);
        easy.Release();
        if (fd >= 0) ::close(fd);
        fd = -1;
        // Stored last, with release order, so a thread that sees it also sees the result written
        // above.
        done.store(true, std::memory_order_release);
        return false;
    };
    const uint64_t rangeStart = options.rangeStart;
    // A resume appends to what is there, while a fresh download empties the file.
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK |
                      (rangeStart > 0 ? O_APPEND : O_TRUNC);
    fd = ::open(options.path.c_str(), flags, 0644);
    if (fd < 0) return failed("cannot open " + options.path + ": " + std::strerror(errno));
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return failed(options.path + " is not a regular file");
    if (rangeStart > 0) {
        const off_t have = ::lseek(fd, 0, SEEK_END);
        // The file must hold exactly the bytes before the offset. With 480 bytes and an offset of
        // 500, appending would join the parts wrongly and leave 20 bytes missing.
        if (have < 0 || static_cast<uint64_t>(have) != rangeStart) {
            return failed("cannot resume " + options.path + " at byte " +
                          std::to_string(rangeStart) + ": the file holds " +
                          std::to_string(have < 0 ? 0 : have) + " bytes");
        }
    }
    return true;
}

void FileTransfer::Job::Finish(CURLcode code, std::optional<std::string> why) {
    WebResult& r = result;
    if (fd >= 0) {
        // close can report a write error that was delayed until now, so success is not decided
        // before it. An earlier write error is kept, being nearer the cause.
        if (::close(fd) != 0 && writeError.empty()) {
            writeError = "cannot write " + options.path + ": " + std::strerror(errno);
        }
        fd = -1;
    }
    const std::string what = What();
    // Taken before the branches, so failures also carry the status and headers, and before
    // Release, after which they are gone.
    r.status = easy.Status();
    r.headers = easy.FinalHeaders();
    // The order matters: when OnBody returned 0, curl's code says only that writing failed, so the
    // recorded reasons are tested before MapFinished looks at the code.
    if (why) {
        // Ended before curl finished it: the watch, an abort, or the multi handle.
        curl::Fail(r, WebOutcome::ConnectionError, what + *why, true);
    } else if (!writeError.empty()) {
        // A local fault (disk full, file gone): another try from the host cannot help.
        curl::Fail(r, WebOutcome::DataProcessingError, what + writeError, false);
    } else if (tooLarge) {
        curl::Fail(r, WebOutcome::DataProcessingError,
                   what + "the file is larger than " + std::to_string(options.maxBytes) + " bytes",
                   true);
    } else if (hookRefused) {
        curl::Fail(r, WebOutcome::DataProcessingError, what + "the received data was refused",
                   true);
    } else {
        curl::MapFinished(r, what, code, easy, "no data received in time");
        // Hands over the kept error page, so the caller can read the server's explanation.
        if (r.outcome == WebOutcome::ProtocolError) r.body = std::move(errorBody);
    }
    // Runs on this thread, with the file already closed and `done` not yet set, so IsDone stays
    // false until the hook has returned.
    if (r.Ok() && options.onComplete) options.onComplete();
    easy.Release();
    done.store(true, std::memory_order_release);
}

FileTransfer::FileTransfer(std::shared_ptr<Job> job) : job_(std::move(job)) {}
FileTransfer::~FileTransfer() {
    // Dropping the last handle to a running transfer cancels it.
    if (!IsDone()) Abort();
}

bool FileTransfer::IsDone() const {
    // Acquire pairs with the release store of `done`, which makes the result readable without a
    // lock.
    return job_->done.load(std::memory_order_acquire);
}
uint64_t FileTransfer::Received() const {
    return job_->received.load(std::memory_order_relaxed);
}
uint64_t FileTransfer::Total() const {
    return job_->total.load(std::memory_order_relaxed);
}
// To be read only after IsDone returns true; until then the transfer thread may be writing it.
const WebResult& FileTransfer::Result() const {
    return job_->result;
}
const std::string& FileTransfer::Url() const {
    return job_->options.url;
}
size_t FileTransfer::RunningCount() {
    return TransferThreads::Instance().Active();
}

void FileTransfer::Abort() {
    // A job that was not handed to a thread has nothing to abort there.
    if (IsDone() || !job_->started) return;
    TransferThreads::Instance().Abort(job_);
}

std::shared_ptr<FileTransfer> FileTransfer::Start(FileTransferOptions options) {
    auto job = std::make_shared<Job>();
    // Moved in before pointers are taken, because the spec points into the job's own strings.
    job->options = std::move(options);
    std::shared_ptr<FileTransfer> transfer(new FileTransfer(job));
    // A set-up failure still returns a transfer, already done and holding the error, so callers
    // handle it like any other failed download.
    auto setupFailed = [&](const std::string& why) {
        curl::Fail(job->result, WebOutcome::DataProcessingError, job->What() + why, false);
        job->easy.Release();
        if (job->fd >= 0) {
            ::close(job->fd);
            job->fd = -1;
        }
        job->done.store(true, std::memory_order_release);
        return transfer;
    };

    const FileTransferOptions& o = job->options;
    if (o.rangeStart > 0) {
        // Starts at the offset, so progress covers the whole file.
        job->received.store(o.rangeStart);
        job->range = std::to_string(o.rangeStart) + "-";
    }
    curl::EasySpec spec;
    spec.url = o.url.c_str();
    spec.bufferSize = kBufferSize;
    spec.onBody = &OnBody;
    spec.onProgress = &OnProgress;
    // A raw pointer: the job must outlive curl's use of it.
    spec.user = job.get();
    spec.range = o.rangeStart > 0 ? job->range.c_str() : nullptr;
    // Connecting gets the same limit as waiting for data. The spec's whole-transfer timeout stays
    // unset, so a large file may take as long as it needs.
    spec.connectTimeout = o.limits.noDataTimeout;
    if (auto why = job->easy.Setup(spec)) return setupFailed(*why);
    try {
        if (auto why = TransferThreads::Instance().Start(job)) return setupFailed(*why);
    } catch (const std::exception& e) {
        return setupFailed(e.what());  // no transfer thread
    }
    job->started = true;
    return transfer;
}

}  // namespace engine
