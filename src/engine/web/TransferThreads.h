// The transfer threads: a fixed pool (started with the first job, never stopped) that runs file
// transfers on a multi handle each, and the local file reads of WebRequest, so that neither a
// socket, a disk nor a checksum ever holds a frame. A job that ends wakes the frame loop.
// Internal to engine/web.
//
//   auto& threads = engine::TransferThreads::Instance();
//   if (auto why = threads.Start(job)) fail(*why);   // job: a ThreadTransfer with its easy handle
//   set up threads.Abort(job);                              // main thread; the job finishes as
//   aborted threads.Run([] { read a file });                 // any other work that must stay off
//   the main thread
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "engine/web/TransferLimits.h"

namespace engine {

// One transfer run by a transfer thread. Its hooks run on that thread.
class ThreadTransfer {
public:
    virtual ~ThreadTransfer() = default;
    virtual CURL* Handle() const = 0;
    virtual const TransferLimits& Limits() const = 0;
    // Before the transfer starts (files it writes are opened here); false when it failed and
    // finished itself already.
    [[nodiscard]] virtual bool Prepare() { return true; }
    // The transfer ended: curl finished it (`code`), or `why` says what ended it first (the
    // watch's "no data ..."/"too slow ...", "aborted", or a failure of the multi handle).
    virtual void Finish(CURLcode code, std::optional<std::string> why) = 0;

    TransferWatch watch;  // transfer thread; the body callback feeds it

private:
    friend class TransferThreads;
    size_t owner_ = 0;  // the thread that runs it; set by Start on the main thread
};

class TransferThreads {
public:
    static constexpr size_t kThreads = 4;
    static TransferThreads& Instance();

    // Hands the transfer to the least busy thread; what failed or none.
    [[nodiscard]] std::optional<std::string> Start(std::shared_ptr<ThreadTransfer> transfer);
    void Abort(const std::shared_ptr<ThreadTransfer>& transfer);
    // Runs `work` on a transfer thread, between two rounds of its transfers.
    void Run(std::function<void()> work);
    // Jobs started and not finished.
    size_t Active() const;

    class Thread;

private:
    TransferThreads();
    size_t Pick() const;
    std::unique_ptr<Thread> threads_[kThreads];
};

}  // namespace engine
