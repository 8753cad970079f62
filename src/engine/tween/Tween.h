// Tween: moves a float from its current value (read through a getter) to an end value over a
// duration of game time, writing every step through a setter.
//
//   auto t = engine::Tween::To([&] { return bar; }, [&](float v) { bar = v; }, 1.0f, 2.0f);
//   t->OnComplete([] { engine::Log::Info("done"); });
//   if (t->IsPlaying()) t->Kill();              // stops it; the completion action does not run
//
// Tweens advance once per frame at the frame loop's Tween step, in game time (the time scale
// applies). The start value is read once, when the tween is made. The first step runs at the
// next Tween step and writes the value for the game time elapsed since then (0 for a tween made
// earlier in the same frame). Progress is measured from the loop's game time, so a 36-second
// tween on the virtual clock ends on the frame that reaches 36 seconds.
//
// Easing: Ease::OutQuad by default (fast at first, slowing towards the end value:
// f(t) = 1 - (1 - t)^2); Ease::Linear on request. The end value is written exactly.
//
// Lifecycle: playing -> completed (end value written, then the completion action) or killed.
// With auto-kill on (the default) a completed tween is disposed of at once: it leaves the
// loop, drops its getter, setter and action, and IsActive() turns false. A failure thrown by
// the setter or the action kills the tween and goes to the unhandled-failure log.
#pragma once

#include <functional>
#include <memory>

namespace engine {

enum class Ease { OutQuad, Linear };

// Easing curve value for `t` in 0..1.
float Evaluate(Ease ease, float t);

class Tween;
using TweenPtr = std::shared_ptr<Tween>;

class Tween : public std::enable_shared_from_this<Tween> {
public:
    using Getter = std::function<float()>;
    using Setter = std::function<void(float)>;

    // A playing tween from getter() to `endValue` over `duration` seconds (<= 0: ends at the
    // first step).
    [[nodiscard]] static TweenPtr To(Getter getter, Setter setter, float endValue, float duration);

    Tween& OnComplete(std::function<void()> action);
    Tween& SetEase(Ease ease);
    Tween& SetAutoKill(bool on);

    // Playing: made and neither completed nor killed.
    bool IsPlaying() const { return state_ == State::Playing; }
    // Completed: reached its end value (stays true after disposal).
    bool IsComplete() const { return completed_; }
    // Active: not killed and not disposed of (a completed tween without auto-kill stays active).
    bool IsActive() const { return state_ != State::Killed; }

    // Stops the tween and disposes of it. With `complete` a playing tween first writes its end
    // value and runs its completion action.
    void Kill(bool complete = false);

    float StartValue() const { return start_; }
    float EndValue() const { return end_; }
    float Duration() const { return duration_; }
    // Game seconds since the tween was made, at its last step.
    double Elapsed() const { return elapsed_; }

    // Number of tweens in the loop (playing, or completed without auto-kill).
    static size_t ActiveCount();
    // Kills every tween without completing it (tests, scene teardown).
    static void KillAll();

    // One step for the whole set (the frame loop's Tween ticker calls this).
    static void StepAll();

private:
    enum class State { Playing, Completed, Killed };
    Tween() = default;
    void Step();
    void Finish();
    void Dispose();

    Getter getter_;
    Setter setter_;
    std::function<void()> onComplete_;
    float start_ = 0, end_ = 0, duration_ = 0;
    double startTime_ = 0, elapsed_ = 0;
    Ease ease_ = Ease::OutQuad;
    bool autoKill_ = true;
    bool completed_ = false;
    State state_ = State::Playing;
};

}  // namespace engine
