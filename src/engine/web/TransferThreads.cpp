/*
 * Runs curl transfers and loose work items on a few background threads, each looping over its own
 * multi handle. The caller's thread only pushes to mutex-guarded lists and wakes the thread; the
 * loop swaps the lists out, starts, aborts and runs what they held, moves its transfers on,
 * applies their watches and sleeps in Poll. Each job raises active_ once when queued and lowers it
 * once when finished, and Pick uses that count to choose a thread.
 */
#include "engine/web/TransferThreads.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "engine/log/Log.h"
#include "engine/loop/FrameLoop.h"
#include "engine/web/CurlCore.h"

namespace engine {

class TransferThreads::Thread {
public:
    Thread() : thread_([this] { Loop(); }) {}

    void Add(std::shared_ptr<ThreadTransfer> t) {
        std::lock_guard<std::mutex> lock(mutex_);
        inbox_.push_back(std::move(t));
        // Counted under the lock, so the thread cannot take the job and lower the count before it
        // was raised.
        active_.fetch_add(1);
        multi_.Wakeup();
    }
    void Abort(const std::shared_ptr<ThreadTransfer>& t) {
        std::lock_guard<std::mutex> lock(mutex_);
        aborts_.push_back(t);
        multi_.Wakeup();
    }
    void Run(std::function<void()> work) {
        std::lock_guard<std::mutex> lock(mutex_);
        work_.push_back(std::move(work));
        active_.fetch_add(1);
        multi_.Wakeup();
    }
    size_t Active() const { return active_.load(); }

private:
    using Clock = TransferWatch::Clock;

    void Loop() {
        for (;;) {
            std::vector<std::shared_ptr<ThreadTransfer>> added, aborted;
            std::vector<std::function<void()>> work;
            {
                // Held only for the swaps: files are opened and hooks run without it, so they do
                // not block a caller that queues more.
                std::lock_guard<std::mutex> lock(mutex_);
                added.swap(inbox_);
                aborted.swap(aborts_);
                work.swap(work_);
            }
            // Additions come before aborts, so a transfer queued and aborted within one round is
            // already in running_ when End looks for it.
            for (auto& t : added) {
                if (!t->Prepare()) {
                    Finished();
                    continue;
                }
                if (auto why = multi_.Add(t->Handle())) {
                    Done(*t, CURLE_FAILED_INIT, *why);
                    continue;
                }
                // Started after Prepare, so time spent opening files does not count as silence.
                t->watch = TransferWatch(t->Limits(), Clock::now());
                running_[t->Handle()] = t;
            }
            for (auto& t : aborted) End(t->Handle(), CURLE_OK, "aborted");
            for (auto& w : work) {
                w();
                Finished();
            }
            if (!running_.empty()) {
                if (auto why = multi_.Perform()) EndAll(*why);
            }
            for (auto [easy, code] : multi_.TakeDone()) End(easy, code, std::nullopt);
            // A transfer that received nothing for too long, or too little, fails.
            const auto now = Clock::now();
            // Collected first, because End erases from running_ and would upset the loop over it.
            std::vector<std::pair<CURL*, std::string>> watched;
            for (auto& [easy, t] : running_) {
                if (auto why = t->watch.Check(now)) watched.emplace_back(easy, std::move(*why));
            }
            for (auto& [easy, why] : watched) End(easy, CURLE_OPERATION_TIMEDOUT, why);
            // curl remembers a Wakeup that comes while no poll is waiting, so a job queued after
            // the swap above ends this Poll at once.
            if (auto why = multi_.Poll(PollTimeout())) {
                EndAll(*why);
                std::this_thread::sleep_for(
                    std::chrono::milliseconds(10));  // a broken handle: do not spin
            }
        }
    }

    // Until the next check of a watch is due; a second at most (Wakeup brings new work).
    int PollTimeout() const {
        const auto now = Clock::now();
        auto until = now + std::chrono::seconds(1);
        for (const auto& [easy, t] : running_) {
            if (auto next = t->watch.NextCheck()) until = std::min(until, *next);
        }
        // Rounded up: with 0.4 ms left, 0 would poll again and again until the time came, while 1
        // sleeps past it. An overdue check gives 0.
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
        return static_cast<int>(std::clamp<int64_t>(ms, 0, 1000));
    }

    // Takes the transfer of `easy` out of the multi handle and finishes it.
    void End(CURL* easy, CURLcode code, std::optional<std::string> why) {
        // An abort may name a transfer that has already ended or whose handle is gone; both are
        // ignored.
        auto it = running_.find(easy);
        if (easy == nullptr || it == running_.end()) return;
        // This copy keeps the transfer alive after the erase, until Finish has returned.
        auto t = it->second;
        running_.erase(it);
        multi_.Remove(easy);
        Done(*t, code, std::move(why));
    }
    void EndAll(const std::string& why) {
        std::vector<CURL*> all;
        for (auto& [easy, t] : running_) all.push_back(easy);
        for (CURL* easy : all) End(easy, CURLE_OK, why);
    }
    void Done(ThreadTransfer& t, CURLcode code, std::optional<std::string> why) {
        t.Finish(code, std::move(why));
        Finished();
    }
    void Finished() {
        active_.fetch_sub(1);
        FrameLoop::Wake();  // the real-time loop picks the result up now, not at its next tick
    }

    curl::Multi multi_;
    std::mutex mutex_;
    std::vector<std::shared_ptr<ThreadTransfer>> inbox_, aborts_;
    std::vector<std::function<void()>> work_;
    std::unordered_map<CURL*, std::shared_ptr<ThreadTransfer>> running_;  // this thread only
    std::atomic<size_t> active_{0};
    std::thread thread_;  // last: starts once the members above exist
};

TransferThreads& TransferThreads::Instance() {
    // Never destroyed: the threads may still be waiting when static objects go away.
    static TransferThreads* instance = new TransferThreads();
    return *instance;
}

TransferThreads::TransferThreads() {
    for (auto& t : threads_) t = std::make_unique<Thread>();
}

// On a tie the lowest index wins: counts 2, 1, 1, 3 give thread 1.
size_t TransferThreads::Pick() const {
    size_t best = 0;
    for (size_t i = 1; i < kThreads; ++i) {
        if (threads_[i]->Active() < threads_[best]->Active()) best = i;
    }
    return best;
}

std::optional<std::string> TransferThreads::Start(std::shared_ptr<ThreadTransfer> transfer) {
    transfer->owner_ = Pick();
    threads_[transfer->owner_]->Add(std::move(transfer));
    return std::nullopt;
}

// Only queues the request; Finish runs later on the owning thread, whose running_ holds the
// transfer.
void TransferThreads::Abort(const std::shared_ptr<ThreadTransfer>& transfer) {
    threads_[transfer->owner_]->Abort(transfer);
}

void TransferThreads::Run(std::function<void()> work) {
    threads_[Pick()]->Run(std::move(work));
}

size_t TransferThreads::Active() const {
    size_t n = 0;
    for (const auto& t : threads_) n += t->Active();
    return n;
}

}  // namespace engine
