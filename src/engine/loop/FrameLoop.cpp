#include "engine/loop/FrameLoop.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <thread>

#include "engine/log/Log.h"
#include "engine/scene/Component.h"
#include "engine/scene/SceneObject.h"

namespace engine {

FrameLoop& FrameLoop::Instance() {
    static FrameLoop* loop = new FrameLoop();  // process-wide, never destroyed
    return *loop;
}

namespace {

// The real-time loop's wake-up: an eventfd that Wake makes readable and the sleep drains.
int WakeFd() {
    static const int fd = [] {
        const int made = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (made < 0) {
            Log::Error(std::string("FrameLoop::Wake(): no eventfd (") + std::strerror(errno) +
                       "); the real-time loop picks up finished transfers at its next tick");
        }
        return made;
    }();
    return fd;
}

void DrainWake(int fd) {
    uint64_t count = 0;
    while (::read(fd, &count, sizeof count) > 0) {
    }
}

}  // namespace

void FrameLoop::Wake() {
    const int fd = WakeFd();
    if (fd < 0) return;
    const uint64_t one = 1;
    // EAGAIN: the counter is full, so the loop is woken already.
    [[maybe_unused]] const ssize_t n = ::write(fd, &one, sizeof one);
}

void FrameLoop::SleepUntil(std::chrono::steady_clock::time_point until) {
    using Clock = std::chrono::steady_clock;
    const int fd = WakeFd();
    const double seconds = std::chrono::duration<double>(until - Clock::now()).count();
    if (fd < 0) {
        std::this_thread::sleep_until(until);
        return;
    }
    if (seconds > 0) {
        if (idleWait_) {
            idleWait_(fd, seconds);
        } else {
            pollfd p{fd, POLLIN, 0};
            const auto ms =
                std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
            if (ms > 0 && ::poll(&p, 1, static_cast<int>(ms)) < 0 && errno != EINTR) {
                std::this_thread::sleep_until(
                    until);  // no way to wait on the wake-up: the tick only
            }
        }
    }
    DrainWake(fd);
}

FrameLoop::WaitId FrameLoop::AddWait(std::coroutine_handle<> h, WaitSpec spec) {
    WaitId id = nextId_++;
    int s = static_cast<int>(spec.step);
    waits_[s].push_back(Wait{id, h, std::move(spec), stepRuns_[s]});
    return id;
}

void FrameLoop::CancelWait(WaitId id) {
    if (resuming_) {
        for (auto& [dueId, h] : *resuming_)
            if (dueId == id) {
                h = {};
                return;
            }
    }
    for (auto& list : waits_) {
        auto it = std::find_if(list.begin(), list.end(), [&](const Wait& w) { return w.id == id; });
        if (it != list.end()) {
            list.erase(it);
            return;
        }
    }
}

size_t FrameLoop::PendingWaits() const {
    return waits_[0].size() + waits_[1].size() + waits_[2].size();
}

void FrameLoop::RunWaits(LoopStep step) {
    int s = static_cast<int>(step);
    int64_t run = ++stepRuns_[s];
    auto& list = waits_[s];
    if (list.empty()) return;
    // Collect the due waits first: resuming may add or withdraw waits, and a resumed flow may
    // destroy another flow of this batch (CancelWait then clears its entry here).
    std::vector<std::pair<WaitId, std::coroutine_handle<>>> due;
    size_t keep = 0;
    for (size_t i = 0; i < list.size(); ++i) {
        Wait& w = list[i];
        bool canceled = w.spec.token.IsCancellationRequested();
        bool ready =
            canceled || (w.notBeforeFrame < run && (!w.spec.until || time_ >= *w.spec.until) &&
                         (!w.spec.pred || w.spec.pred()));
        if (ready) {
            if (canceled && w.spec.canceled) *w.spec.canceled = true;
            due.emplace_back(w.id, w.h);
        } else {
            if (keep != i) list[keep] = std::move(w);
            ++keep;
        }
    }
    list.resize(keep);
    resumedThisFrame_ += due.size();
    resuming_ = &due;
    for (size_t i = 0; i < due.size(); ++i) {
        if (auto h = std::exchange(due[i].second, {})) h.resume();
    }
    resuming_ = nullptr;
}

FrameLoop::PollerId FrameLoop::AddPoller(std::function<bool()> poll) {
    PollerId id = nextId_++;
    pollers_.emplace_back(id, std::move(poll));
    return id;
}

void FrameLoop::RemovePoller(PollerId id) {
    std::erase_if(pollers_, [&](const auto& p) { return p.first == id; });
}

bool FrameLoop::PollersBusy() {
    bool busy = false;
    auto copy = pollers_;  // a poller may remove itself
    for (auto& [id, poll] : copy) busy |= poll();
    return busy;
}

FrameLoop::TickerId FrameLoop::AddTicker(TickerStep step, std::function<void(float)> tick) {
    TickerId id = nextId_++;
    tickers_[static_cast<int>(step)].emplace_back(id, std::move(tick));
    return id;
}

void FrameLoop::RemoveTicker(TickerId id) {
    for (auto& list : tickers_) std::erase_if(list, [&](const auto& t) { return t.first == id; });
}

void FrameLoop::RunTickers(TickerStep step, float dt) {
    auto copy = tickers_[static_cast<int>(step)];
    for (auto& [id, tick] : copy) tick(dt);
}

void FrameLoop::RegisterComponent(Component* c) {
    components_.push_back(c);
    pendingStart_.push_back(c);
}

void FrameLoop::UnregisterComponent(Component* c) {
    auto it = std::find(components_.begin(), components_.end(), c);
    if (it != components_.end()) {
        *it = nullptr;
        componentsDirty_ = true;
    }
    std::replace(pendingStart_.begin(), pendingStart_.end(), c, static_cast<Component*>(nullptr));
}

void FrameLoop::ScheduleDestroy(SceneObject* obj) {
    destroyObjects_.push_back(obj);
}
void FrameLoop::ScheduleDestroy(Component* c) {
    destroyComponents_.push_back(c);
}

void FrameLoop::FlushDestroyed() {
    while (!destroyObjects_.empty() || !destroyComponents_.empty()) {
        auto comps = std::move(destroyComponents_);
        destroyComponents_.clear();
        for (Component* c : comps) {
            if (SceneObject* o = c->Object()) o->RemoveComponentNow(c);
        }
        auto objs = std::move(destroyObjects_);
        destroyObjects_.clear();
        for (SceneObject* o : objs) SceneObject::DestroyImmediate(o);
    }
}

void FrameLoop::RunComponents(void (Component::*step)()) {
    // By index up to the count at entry: components added during the walk are not reached and
    // removed ones are nulled, so the walk stays valid.
    size_t n = components_.size();
    for (size_t i = 0; i < n; ++i) {
        Component* c = components_[i];
        if (c && c->started_ && c->IsActiveAndEnabled()) {
            try {
                (c->*step)();
            } catch (...) {
                Log::ReportUnhandled(std::current_exception());
            }
        }
    }
}

void FrameLoop::RunFixedStep() {
    RunComponents(&Component::FixedUpdate);
    RunWaits(LoopStep::FixedUpdate);
}

void FrameLoop::Tick(double realDelta) {
    ++frameCount_;
    resumedThisFrame_ = 0;
    if (realDelta < 0) realDelta = 0;
    unscaledTime_ += realDelta;
    deltaTime_ = realDelta * timeScale_;
    time_ += deltaTime_;

    // Physics, at a fixed step of game time; a long stall runs at most 10 steps.
    fixedAccumulator_ += deltaTime_;
    int steps = 0;
    while (fixedAccumulator_ + 1e-9 >= fixedDeltaTime_ && steps < 10) {
        fixedAccumulator_ -= fixedDeltaTime_;
        RunFixedStep();
        ++steps;
    }
    if (steps == 10) fixedAccumulator_ = 0;

    // Start, before the first Update. Components added during a Start wait for the next frame.
    auto starting = std::move(pendingStart_);
    pendingStart_.clear();
    for (Component* c : starting) {
        if (!c) continue;
        if (!c->IsActiveAndEnabled()) {
            pendingStart_.push_back(c);  // starts once it becomes active
            continue;
        }
        c->started_ = true;
        try {
            c->Start();
        } catch (...) {
            Log::ReportUnhandled(std::current_exception());
        }
    }

    pollersBusy_ = PollersBusy();

    RunComponents(&Component::Update);
    RunWaits(LoopStep::Update);
    RunTickers(TickerStep::Tween, static_cast<float>(deltaTime_));
    RunWaits(LoopStep::LateUpdate);
    FlushDestroyed();
    if (componentsDirty_) {
        std::erase(components_, nullptr);
        componentsDirty_ = false;
    }
    RunTickers(TickerStep::Render, static_cast<float>(deltaTime_));
}

void FrameLoop::RunFrames(int64_t frames, double dt) {
    for (int64_t i = 0; i < frames && !quit_; ++i) {
        double delta = dt;
        if (pollersBusy_) {
            // Let the network make progress in real time rather than racing past its timeouts.
            auto start = std::chrono::steady_clock::now();
            std::this_thread::sleep_for(std::chrono::microseconds(500));
            double real =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            delta = std::min(dt, real);
        }
        Tick(delta);
    }
}

void FrameLoop::RunFor(double gameSeconds, double dt) {
    double end = unscaledTime_ + gameSeconds;
    while (unscaledTime_ + 1e-9 < end && !quit_) {
        RunFrames(1, std::min(dt, end - unscaledTime_));
    }
}

bool FrameLoop::RunUntil(const std::function<bool()>& pred, double maxSeconds, double dt) {
    if (pred()) return true;
    double end = unscaledTime_ + maxSeconds;
    while (unscaledTime_ < end && !quit_) {
        RunFrames(1, dt);
        if (pred()) return true;
    }
    return pred();
}

void FrameLoop::RunRealtime(const RealtimeOptions& options) {
    using Clock = std::chrono::steady_clock;
    // At least one frame an hour; a rate that is not a positive number runs at 60.
    const double fps = options.targetFps > 0 ? std::max(options.targetFps, 1.0 / 3600) : 60.0;
    const auto frame = std::chrono::duration<double>(1.0 / fps);
    auto start = Clock::now();
    auto last = start;
    int64_t frames = 0;
    int busyRun = 0;
    while (!quit_) {
        auto now = Clock::now();
        double delta = std::min(std::chrono::duration<double>(now - last).count(), 1.0 / 3.0);
        last = now;
        Tick(delta);
        ++frames;
        if (options.stopWhen && options.stopWhen()) break;
        if (options.maxFrames && frames >= options.maxFrames) break;
        double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        if (options.maxSeconds > 0 && elapsed >= options.maxSeconds) break;
        // Pacing. A frame that resumed flows or started work is followed at once by the next (a
        // loading chain advances as fast as its work allows), at most kBusyFrames in a row;
        // otherwise the loop sleeps until the next 1/targetFps tick or until I/O completes.
        const auto next = now + std::chrono::duration_cast<Clock::duration>(frame);
        if (resumedThisFrame_ > 0 && busyRun < kBusyFrames) {
            ++busyRun;
            continue;
        }
        busyRun = 0;
        SleepUntil(next);
    }
}

void FrameLoop::ResetClock() {
    time_ = unscaledTime_ = deltaTime_ = fixedAccumulator_ = 0;
    timeScale_ = 1.0;
    frameCount_ = 0;
    quit_ = false;
    for (auto& w : waits_) w.clear();
}

}  // namespace engine
