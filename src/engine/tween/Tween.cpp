#include "engine/tween/Tween.h"

#include <algorithm>
#include <exception>
#include <vector>

#include "engine/log/Log.h"
#include "engine/loop/FrameLoop.h"

namespace engine {

namespace {

// Game time is a sum of frame deltas; a tween whose end is within this of the loop's time
// counts as ended, so 36 seconds of 1/60-second frames end a 36-second tween.
constexpr double kEndTolerance = 1e-6;

struct TweenSet {
    std::vector<TweenPtr> tweens;
    bool tickerAdded = false;
};

TweenSet& Set() {
    static TweenSet set;
    return set;
}

void EnsureTicker() {
    auto& s = Set();
    if (s.tickerAdded) return;
    s.tickerAdded = true;
    FrameLoop::Instance().AddTicker(TickerStep::Tween, [](float) { Tween::StepAll(); });
}

}  // namespace

float Evaluate(Ease ease, float t) {
    t = std::clamp(t, 0.0f, 1.0f);
    switch (ease) {
        case Ease::Linear:
            return t;
        case Ease::OutQuad:
            return 1 - (1 - t) * (1 - t);
    }
    return t;
}

TweenPtr Tween::To(Getter getter, Setter setter, float endValue, float duration) {
    EnsureTicker();
    TweenPtr t(new Tween());
    t->start_ = getter ? getter() : 0.0f;
    t->getter_ = std::move(getter);
    t->setter_ = std::move(setter);
    t->end_ = endValue;
    t->duration_ = duration;
    t->startTime_ = FrameLoop::Instance().Time();
    Set().tweens.push_back(t);
    return t;
}

Tween& Tween::OnComplete(std::function<void()> action) {
    onComplete_ = std::move(action);
    return *this;
}

Tween& Tween::SetEase(Ease ease) {
    ease_ = ease;
    return *this;
}

Tween& Tween::SetAutoKill(bool on) {
    autoKill_ = on;
    return *this;
}

void Tween::Step() {
    if (state_ != State::Playing) return;
    elapsed_ = std::max(0.0, FrameLoop::Instance().Time() - startTime_);
    bool ended = duration_ <= 0 || elapsed_ + kEndTolerance >= duration_;
    float value = ended ? end_
                        : start_ + (end_ - start_) *
                                       Evaluate(ease_, static_cast<float>(elapsed_ / duration_));
    if (setter_) setter_(value);
    if (state_ == State::Playing && ended) Finish();  // the setter may have killed it
}

void Tween::Finish() {
    state_ = State::Completed;
    completed_ = true;
    // Keep this tween alive through its own action even when the action drops the last handle.
    TweenPtr self = shared_from_this();
    auto action = std::move(onComplete_);
    onComplete_ = nullptr;
    if (autoKill_) Dispose();
    if (action) action();
}

void Tween::Kill(bool complete) {
    if (state_ == State::Killed) return;
    TweenPtr self = shared_from_this();
    if (complete && state_ == State::Playing) {
        if (setter_) setter_(end_);
        if (state_ != State::Playing) return;
        Finish();
        if (state_ == State::Killed) return;
    }
    Dispose();
}

void Tween::Dispose() {
    state_ = State::Killed;
    getter_ = nullptr;
    setter_ = nullptr;
    onComplete_ = nullptr;
    auto& list = Set().tweens;
    std::erase_if(list, [this](const TweenPtr& t) { return t.get() == this; });
}

size_t Tween::ActiveCount() {
    return Set().tweens.size();
}

void Tween::KillAll() {
    auto copy = Set().tweens;
    for (auto& t : copy) t->Kill(false);
    Set().tweens.clear();
}

void Tween::StepAll() {
    // Tweens made during this walk (by a setter or an action) take their first step next frame.
    auto copy = Set().tweens;
    for (auto& t : copy) {
        try {
            t->Step();
        } catch (...) {
            t->Kill(false);
            Log::ReportUnhandled(std::current_exception());
        }
    }
}

}  // namespace engine
