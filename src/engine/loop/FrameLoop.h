// The frame loop: one thread, a fixed order per frame, game time with a time scale.
//
//   auto& loop = engine::FrameLoop::Instance();
//   loop.RunFor(36.0);                              // virtual clock: 36 game seconds, instantly
//   loop.RunUntil([&] { return done; }, 10.0);      // virtual, stops early when done
//   loop.RunRealtime({.maxSeconds = 30});           // real time, for users
//
// Order of one frame (Tick):
//   1. time: game time advances by the frame's delta times the time scale
//   2. physics: zero or more fixed steps (FixedDeltaTime of game time each); per step the
//      components' FixedUpdate, then flows waiting for the FixedUpdate step
//   3. start: Start of every component added since the last frame, before its first Update
//   4. pollers: I/O pumps (finished web requests resume their flows here)
//   5. update: the components' Update, then flows waiting for the Update step
//      (next frame, game-time delays, polled conditions)
//   6. tickers of the Tween step (tweens)
//   7. late update: flows waiting for the LateUpdate step
//   8. destruction of the objects destroyed during the frame (OnDestroy)
//   9. tickers of the Render step (the terminal view)
// A wait registered during a step resumes at that step's next run, never in the same run.
#pragma once

#include <chrono>
#include <coroutine>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "engine/tasks/Cancellation.h"

namespace engine {

class Component;
class SceneObject;

enum class LoopStep { FixedUpdate, Update, LateUpdate };
enum class TickerStep { Tween, Render };

struct RealtimeOptions {
    double maxSeconds = 0;           // 0: no limit
    int64_t maxFrames = 0;           // 0: no limit
    double targetFps = 60.0;         // frames a second, at least one an hour (not positive: 60)
    std::function<bool()> stopWhen;  // checked after each frame
};

class FrameLoop {
public:
    static FrameLoop& Instance();

    // One frame with `realDelta` seconds of elapsed real time (scaled into game time).
    void Tick(double realDelta);

    // Virtual clock: frames of `dt` seconds without sleeping. While a poller reports work in
    // flight (network), a frame advances by the real time that passed, at most `dt`, so game
    // time never outruns the I/O it waits for.
    void RunFrames(int64_t frames, double dt = 1.0 / 60.0);
    void RunFor(double gameSeconds, double dt = 1.0 / 60.0);
    // Runs until `pred` holds (checked after each frame) or `maxSeconds` of loop time passed;
    // returns whether `pred` held.
    bool RunUntil(const std::function<bool()>& pred, double maxSeconds, double dt = 1.0 / 60.0);
    // Real time: sleeps to the target frame rate; stops on Quit(), a limit or stopWhen. A frame
    // that resumed waiting flows or started work (NoteProgress) is followed at once by the next
    // (up to 16 in a row), so a loading sequence is not held to one step per tick. Otherwise the
    // loop sleeps until the next tick or until I/O completes, whichever is first: woken by Wake
    // (transfer threads) and by the idle wait of the main thread's I/O (SetIdleWait).
    void RunRealtime(const RealtimeOptions& options);

    // Any thread: something the next frame should see has happened (a transfer finished). The
    // real-time loop stops sleeping; the virtual clock does not notice.
    static void Wake();
    // The real-time loop's sleep between frames, for the main thread's I/O: `wait(wakeFd,
    // seconds)` must return once its own I/O has completed something, `wakeFd` is readable, or
    // `seconds` have passed. Without one the loop sleeps on `wakeFd` alone. One owner.
    using IdleWait = std::function<void(int wakeFd, double seconds)>;
    void SetIdleWait(IdleWait wait) { idleWait_ = std::move(wait); }

    // Asks the running loop to stop after the current frame.
    void Quit() { quit_ = true; }
    bool QuitRequested() const { return quit_; }
    void ClearQuit() { quit_ = false; }

    // Time.
    double Time() const { return time_; }                  // game time since start
    double UnscaledTime() const { return unscaledTime_; }  // loop time, unscaled
    float DeltaTime() const { return static_cast<float>(deltaTime_); }
    double TimeScale() const { return timeScale_; }
    void SetTimeScale(double s) { timeScale_ = s < 0 ? 0 : s; }
    double FixedDeltaTime() const { return fixedDeltaTime_; }
    void SetFixedDeltaTime(double s) { fixedDeltaTime_ = s > 0 ? s : 0.02; }
    int64_t FrameCount() const { return frameCount_; }

    // I/O pumps run once per frame at step 4. A poller returns true while it has work in flight.
    // A pump that resumed flows or started work calls NoteProgress, so the real-time loop runs
    // the next frame without waiting for the next tick.
    void NoteProgress() { ++resumedThisFrame_; }
    // The last frame resumed waiting flows: a paced loop may run the next frame at once, at
    // most kBusyFrames in a row.
    bool Progressed() const { return resumedThisFrame_ > 0; }
    static constexpr int kBusyFrames = 16;
    using PollerId = uint64_t;
    PollerId AddPoller(std::function<bool()> poll);
    void RemovePoller(PollerId id);

    // Tickers run once per frame at their step with the frame's game delta.
    using TickerId = uint64_t;
    TickerId AddTicker(TickerStep step, std::function<void(float)> tick);
    void RemoveTicker(TickerId id);

    // Waits (used by the awaiters below). A wait resumes `h` at the next run of `step` once it is
    // due: game time reached `until` (if set) and `pred` holds (if set). A cancelled token
    // resumes it too, with `*canceled` set.
    using WaitId = uint64_t;
    struct WaitSpec {
        LoopStep step = LoopStep::Update;
        std::optional<double> until;  // game time
        std::function<bool()> pred;
        CancellationToken token;
        bool* canceled = nullptr;
    };
    WaitId AddWait(std::coroutine_handle<> h, WaitSpec spec);
    void CancelWait(WaitId id);  // withdraws a wait that has not resumed yet
    size_t PendingWaits() const;

    // Components (used by Component and SceneObject).
    void RegisterComponent(Component* c);
    void UnregisterComponent(Component* c);
    void ScheduleDestroy(SceneObject* obj);
    void ScheduleDestroy(Component* c);
    void FlushDestroyed();

    // Tests: back to time 0 with no waits, pollers kept.
    void ResetClock();

private:
    FrameLoop() = default;
    struct Wait {
        WaitId id;
        std::coroutine_handle<> h;
        WaitSpec spec;
        int64_t notBeforeFrame;  // resumes at the step's next run, not the current one
    };
    void RunWaits(LoopStep step);
    void RunFixedStep();
    // Calls `step` (Update or FixedUpdate) of every started, active component; a throw is logged.
    void RunComponents(void (Component::*step)());
    bool PollersBusy();
    void RunTickers(TickerStep step, float dt);
    // Real time: sleeps until `until` or a wake-up, whichever is first.
    void SleepUntil(std::chrono::steady_clock::time_point until);

    double time_ = 0, unscaledTime_ = 0, deltaTime_ = 0, timeScale_ = 1.0;
    double fixedDeltaTime_ = 0.02, fixedAccumulator_ = 0;
    int64_t frameCount_ = 0;
    int64_t stepRuns_[3] = {0, 0, 0};
    bool quit_ = false;
    bool pollersBusy_ = false;
    size_t resumedThisFrame_ = 0;
    std::vector<std::pair<WaitId, std::coroutine_handle<>>>* resuming_ =
        nullptr;  // batch in RunWaits
    uint64_t nextId_ = 1;
    std::vector<Wait> waits_[3];
    std::vector<std::pair<PollerId, std::function<bool()>>> pollers_;
    std::vector<std::pair<TickerId, std::function<void(float)>>> tickers_[2];
    std::vector<Component*> components_;
    std::vector<Component*> pendingStart_;
    std::vector<SceneObject*> destroyObjects_;
    std::vector<Component*> destroyComponents_;
    bool componentsDirty_ = false;
    IdleWait idleWait_;
};

// Awaiters. All resume on the main thread at the named loop step.
struct WaitAwaiter {
    FrameLoop::WaitSpec spec;
    FrameLoop::WaitId id = 0;
    bool canceled = false;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> h) {
        spec.canceled = &canceled;
        id = FrameLoop::Instance().AddWait(h, spec);
    }
    void await_resume() {
        id = 0;
        if (canceled) throw OperationCanceled();
    }
    WaitAwaiter(FrameLoop::WaitSpec s) : spec(std::move(s)) {}
    WaitAwaiter(const WaitAwaiter&) = delete;
    WaitAwaiter(WaitAwaiter&& o) noexcept : spec(std::move(o.spec)), id(std::exchange(o.id, 0)) {}
    ~WaitAwaiter() {
        if (id) FrameLoop::Instance().CancelWait(id);
    }
};

// The next run of `step` (Update: the next frame).
inline WaitAwaiter NextFrame(LoopStep step = LoopStep::Update, CancellationToken token = {}) {
    return WaitAwaiter({step, std::nullopt, {}, std::move(token), nullptr});
}
inline WaitAwaiter Yield() {
    return NextFrame();
}

// `seconds` of game time (scaled); resumes at the first Update step at or after that time.
inline WaitAwaiter Delay(double seconds, CancellationToken token = {}) {
    return WaitAwaiter(
        {LoopStep::Update, FrameLoop::Instance().Time() + seconds, {}, std::move(token), nullptr});
}

// Polls `pred` at every Update step until it holds.
inline WaitAwaiter WaitUntil(std::function<bool()> pred, CancellationToken token = {},
                             LoopStep step = LoopStep::Update) {
    return WaitAwaiter({step, std::nullopt, std::move(pred), std::move(token), nullptr});
}

}  // namespace engine
