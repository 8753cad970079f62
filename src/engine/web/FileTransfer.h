// File transfers for the package downloader: a GET streamed straight to a file on a transfer
// thread, with a hook that sees every block before it is written (so checksums are computed
// while the bytes arrive), a resume offset (HTTP Range), a no-data timeout and a minimum rate.
//
//   engine::FileTransferOptions o{.url = url, .path = tmp, .limits = {.noDataTimeout = 60}};
//   o.onData = [&](const uint8_t* p, size_t n) { hasher.Update(p, n); return true; };
//   auto t = engine::FileTransfer::Start(std::move(o));
//   ... each frame: if (t->IsDone()) use t->Result();   t->Received() for progress
//
// Unlike WebRequest (which pumps its transfers on the main thread once a frame), file transfers
// run on the transfer threads (TransferThreads.h), a multi handle each: large files then arrive
// at full speed without any frame spending time on socket reads, file writes or hashing. The
// hooks run on a transfer thread; everything else is called from the main thread. Certificate
// checks stay on. Redirects are not followed: an answer with an HTTP status outside 2xx is a
// failure and writes nothing to the file. A failed result says whether another try can help
// (WebResult::retryable: not after a write to the file failed).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "engine/web/TransferLimits.h"
#include "engine/web/WebRequest.h"

namespace engine {

struct FileTransferOptions {
    std::string url;
    std::string path;         // created or truncated; appended to from rangeStart
    uint64_t rangeStart = 0;  // > 0: resume; the file must hold exactly this many bytes
    TransferLimits limits;    // no-data timeout (also to connect) and minimum rate
    uint64_t maxBytes = 0;    // > 0: a file larger than this fails (DataProcessingError)
    // Transfer thread. Each block of the file's bytes, in order, before it is written.
    // Returning false ends the transfer as a DataProcessingError.
    std::function<bool(const uint8_t*, size_t)> onData;
    // Transfer thread. The server ignored the range and sends the whole file: the file was
    // truncated and onData starts again from byte 0.
    std::function<void()> onRestart;
    // Transfer thread. After a successful transfer, with the file closed, before the transfer
    // counts as done: work on the finished file (check, flush, rename) that must not hold a frame.
    std::function<void()> onComplete;
};

class FileTransfer {
public:
    // Starts the transfer at once; set-up failures complete it as failed (never throws).
    static std::shared_ptr<FileTransfer> Start(FileTransferOptions options);
    ~FileTransfer();

    FileTransfer(const FileTransfer&) = delete;
    FileTransfer& operator=(const FileTransfer&) = delete;

    bool IsDone() const;
    // Bytes of the file on disk so far (rangeStart included).
    uint64_t Received() const;
    // Size of the whole file once the answer's headers said so, else 0.
    uint64_t Total() const;
    // Only after IsDone(). rangeIgnored tells that the file was restarted from byte 0.
    const WebResult& Result() const;
    const std::string& Url() const;
    // Ends a running transfer as a ConnectionError "aborted"; the file is left as written.
    void Abort();

    // Transfers started and not yet done, process-wide.
    static size_t RunningCount();

    struct Job;

private:
    explicit FileTransfer(std::shared_ptr<Job> job);
    std::shared_ptr<Job> job_;
};

}  // namespace engine
