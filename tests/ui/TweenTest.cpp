/*
 * Steps the frame loop by hand and checks what tweens do to a value and to their own state.
 * Creating a tween writes nothing; its setter runs only while the loop advances, so a test makes
 * the tween, runs some seconds, then looks at the value, the handle and the completion count.
 * Kills, throws and restarts from inside the callbacks are covered too.
 */
#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

#include "UiFixture.h"

using engine::Tween;

namespace {

// The callbacks capture this, so a Probe must stay at its address for as long as the loop can step
// its tween.
struct Probe {
    float value = 0;
    int writes = 0;
    int completions = 0;
    engine::TweenPtr To(float end, float duration) {
        auto t = Tween::To([this] { return value; },
                           [this](float v) {
                               value = v;
                               ++writes;
                           },
                           end, duration);
        t->OnComplete([this] { ++completions; });
        return t;
    }
};

}  // namespace

using TweenTest = UiTest;

// Out-quad is 1 - (1 - t)^2, so 0.5 gives 0.75. Inputs outside the range are clamped: 2 gives 1
// and -1 gives 0.
TEST(TweenEase, CurvesStartAtZeroEndAtOneAndOutQuadLeads) {
    struct Case {
        engine::Ease ease;
        float t, expected;
    } cases[] = {
        {engine::Ease::OutQuad, 0, 0},  {engine::Ease::OutQuad, 0.5f, 0.75f},
        {engine::Ease::OutQuad, 1, 1},  {engine::Ease::OutQuad, 2, 1},
        {engine::Ease::OutQuad, -1, 0}, {engine::Ease::Linear, 0.25f, 0.25f},
        {engine::Ease::Linear, 1, 1},
    };
    for (auto& c : cases) EXPECT_FLOAT_EQ(engine::Evaluate(c.ease, c.t), c.expected) << c.t;
}

TEST_F(TweenTest, RunsInGameTimeAndEndsExactlyAtItsDuration) {
    Probe p;
    auto t = p.To(0.3f, 36);
    Run(18);
    EXPECT_NEAR(p.value, 0.3f * 0.75f, 1e-4);  // default easing: out-quad
    // With 0.1 s of 36 left, out-quad is short of the end by 0.3 * (0.1 / 36)^2, about 2.3e-6,
    // which a float near 0.3 can still show.
    Run(17.9);
    EXPECT_LT(p.value, 0.3f);
    EXPECT_TRUE(t->IsPlaying());
    EXPECT_EQ(p.completions, 0);
    Run(0.1);
    EXPECT_EQ(p.value, 0.3f);  // the end value itself, not a sum of steps
    EXPECT_EQ(p.completions, 1);
    EXPECT_FALSE(t->IsPlaying());
    EXPECT_TRUE(t->IsComplete());
    EXPECT_FALSE(t->IsActive());  // disposed of
    EXPECT_EQ(Tween::ActiveCount(), 0u);
    int writes = p.writes;
    Run(1);
    EXPECT_EQ(p.writes, writes);
}

TEST_F(TweenTest, TimeScaleStretchesTheTween) {
    Probe p;
    p.To(1, 2)->SetEase(engine::Ease::Linear);
    // At half speed 2 s of running are 1 s of tween time, half of the duration.
    engine::FrameLoop::Instance().SetTimeScale(0.5);
    Run(2);
    EXPECT_NEAR(p.value, 0.5f, 1e-4);
    Run(2);
    EXPECT_EQ(p.value, 1.0f);
}

TEST_F(TweenTest, KillStopsWithoutTheCompletionAction) {
    Probe p;
    auto t = p.To(1, 1);
    Run(0.5);
    t->Kill();
    float stopped = p.value;
    Run(2);
    EXPECT_EQ(p.value, stopped);
    EXPECT_EQ(p.completions, 0);
    EXPECT_FALSE(t->IsPlaying());
    EXPECT_FALSE(t->IsActive());
    EXPECT_FALSE(t->IsComplete());
}

TEST_F(TweenTest, KillWithCompleteWritesTheEndAndRunsTheAction) {
    Probe p;
    auto t = p.To(4, 10);
    Run(1);
    t->Kill(true);
    EXPECT_EQ(p.value, 4.0f);
    EXPECT_EQ(p.completions, 1);
    t->Kill(true);  // already gone: nothing more
    EXPECT_EQ(p.completions, 1);
}

TEST_F(TweenTest, WithoutAutoKillACompletedTweenStaysActiveUntilKilled) {
    Probe p;
    auto t = p.To(1, 1);
    t->SetAutoKill(false);
    Run(2);
    EXPECT_TRUE(t->IsComplete());
    EXPECT_TRUE(t->IsActive());
    EXPECT_FALSE(t->IsPlaying());
    EXPECT_EQ(Tween::ActiveCount(), 1u);
    // Completion and disposal are separate here: this Kill releases the tween without running the
    // action a second time.
    t->Kill();
    EXPECT_EQ(Tween::ActiveCount(), 0u);
    EXPECT_EQ(p.completions, 1);
}

TEST_F(TweenTest, ZeroDurationEndsAtTheFirstStep) {
    Probe p;
    p.To(2, 0);
    EXPECT_EQ(p.writes, 0);  // nothing before the loop runs
    engine::FrameLoop::Instance().RunFrames(1);
    EXPECT_EQ(p.value, 2.0f);
    EXPECT_EQ(p.completions, 1);
}

TEST_F(TweenTest, ActionMayStartTheNextTweenAndDropItsOwnHandle) {
    float v = 0;
    engine::TweenPtr first = Tween::To([&] { return v; }, [&](float x) { v = x; }, 1, 1);
    engine::TweenPtr second;
    first->OnComplete([&] {
        // The rest of this lambda still uses its captures, so the loop must keep the running
        // action alive until it returns.
        first.reset();  // the last handle of the running tween
        second = Tween::To([&] { return v; }, [&](float x) { v = x; }, 0, 1);
    });
    Run(1);
    ASSERT_TRUE(second);
    EXPECT_EQ(v, 1.0f);
    Run(1.1);
    EXPECT_EQ(v, 0.0f);
}

TEST_F(TweenTest, SetterThatKillsItsTweenEndsItWithoutCompletion) {
    Probe p;
    engine::TweenPtr t;
    // The setter reads t by reference, which works because it first runs after the assignment.
    // With duration 0 the first write is also the last, so the kill must suppress a completion due
    // in that same step.
    t = Tween::To([&] { return p.value; },
                  [&](float v) {
                      p.value = v;
                      t->Kill();
                  },
                  1, 0);
    t->OnComplete([&] { ++p.completions; });
    Run(0.1);
    EXPECT_EQ(p.completions, 0);
    EXPECT_FALSE(t->IsActive());
}

TEST_F(TweenTest, FailingSetterKillsTheTweenAndIsReportedUnhandled) {
    int calls = 0;
    auto t = Tween::To([] { return 0.0f; },
                       [&](float) {
                           ++calls;
                           throw std::runtime_error("bar gone");
                       },
                       1, 5);
    // The exception does not leave Run; it ends the tween, so the setter is not called again.
    Run(1);
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(t->IsActive());
    ASSERT_EQ(sink_->Unhandled().size(), 1u);
    EXPECT_NE(sink_->Unhandled()[0].text.find("bar gone"), std::string::npos);
}
