/*
 * Exercises coroutine tasks against the frame loop: eager start, waits, failures, cancellation and
 * the lifetime of suspended flows. A task runs inside the call that creates it up to its first
 * unfinished wait, and from there a loop step, a cancellation or a completion source moves it on.
 * Failures are stored in the task and surface through co_await, Result() or, after Forget(), the
 * unhandled log. Several tests count PendingWaits() to show that ended flows leave nothing behind
 * in the loop.
 */
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "EngineFixture.h"
#include "engine/tasks/Task.h"

using engine::Task;

namespace {

class TaskTest : public EngineTest {};

Task<int> Immediate(std::vector<std::string>& trace) {
    trace.push_back("body");
    co_return 7;
}

// The frame keeps only a reference to the vector, so the caller's vector must outlive the task.
Task<void> WaitFrames(int n, std::vector<int64_t>& frames) {
    for (int i = 0; i < n; ++i) {
        co_await engine::NextFrame();
        frames.push_back(engine::FrameLoop::Instance().FrameCount());
    }
}

Task<int> Failing() {
    // Suspending first makes the throw happen inside a later frame, not in the call that creates
    // the task.
    co_await engine::NextFrame();
    throw std::runtime_error("inner broke");
}

Task<int> Middle() {
    // The await rethrows Failing's exception, so the addition is not reached and Middle fails with
    // the same error.
    int v = co_await Failing();
    co_return v + 1;
}

Task<std::string> Outer() {
    try {
        co_await Middle();
    } catch (const std::runtime_error& e) {
        co_return std::string("caught: ") + e.what();
    }
    co_return "no failure";
}

}  // namespace

TEST_F(TaskTest, StartsEagerlyAndRunsToTheFirstWait) {
    std::vector<std::string> trace;
    auto t = Immediate(trace);
    ASSERT_EQ(trace, std::vector<std::string>{"body"});
    EXPECT_TRUE(t.IsCompleted());
    EXPECT_EQ(t.Result(), 7);
}

TEST_F(TaskTest, NextFrameResumesOncePerFrameNeverInTheSameFrame) {
    std::vector<int64_t> frames;
    auto t = WaitFrames(3, frames);
    EXPECT_FALSE(t.IsCompleted());
    Loop().RunFrames(5);
    EXPECT_TRUE(t.IsCompleted());
    // Five frames ran but only three entries exist, one per frame, and the first is frame 1
    // because the call itself does not count as a frame.
    EXPECT_EQ(frames, (std::vector<int64_t>{1, 2, 3}));
}

TEST_F(TaskTest, DelayRunsInScaledGameTime) {
    Loop().SetTimeScale(0.5);
    double resumedAt = -1;
    auto t = [](double& at) -> Task<void> {
        co_await engine::Delay(1.0);
        at = engine::FrameLoop::Instance().UnscaledTime();
    }(resumedAt);
    // 1.9 real seconds at scale 0.5 are 0.95 game seconds, short of the 1.0 awaited; the next 0.2
    // bring it to 1.05.
    Loop().RunFor(1.9, 0.1);
    EXPECT_FALSE(t.IsCompleted()) << "1 game second takes 2 real seconds at scale 0.5";
    Loop().RunFor(0.2, 0.1);
    ASSERT_TRUE(t.IsCompleted());
    // A wait can end only on a frame, so the tolerance is slightly more than one 0.1 s step.
    EXPECT_NEAR(resumedAt, 2.0, 0.11);
}

TEST_F(TaskTest, ExceptionTravelsThroughTwoAwaits) {
    auto t = Outer();
    Loop().RunFrames(2);
    ASSERT_TRUE(t.IsCompleted());
    EXPECT_EQ(t.Result(), "caught: inner broke");
}

TEST_F(TaskTest, ResultRethrowsAFailure) {
    auto t = Middle();
    Loop().RunFrames(2);
    ASSERT_TRUE(t.IsFaulted());
    EXPECT_THROW(t.Result(), std::runtime_error);
}

TEST_F(TaskTest, FireAndForgetFailureGoesToTheUnhandledLog) {
    // The temporary task dies at the end of this statement, yet the flow runs on; without Forget()
    // its destruction would withdraw the wait, as a later test shows.
    Middle().Forget();
    EXPECT_TRUE(log_->Unhandled().empty());
    Loop().RunFrames(2);
    auto unhandled = log_->Unhandled();
    ASSERT_EQ(unhandled.size(), 1u);
    EXPECT_EQ(unhandled[0].text, "Unhandled failure: inner broke");
    EXPECT_EQ(unhandled[0].level, engine::LogLevel::Error);
}

TEST_F(TaskTest, ForgettingACompletedFailedTaskReportsAtOnce) {
    auto t = []() -> Task<void> {
        throw std::runtime_error("early");
        // Never reached, but its presence makes the lambda a coroutine. Without it the exception
        // would leave the call directly instead of being stored in the task.
        co_return;
    }();
    // The body has already failed during the eager start, so the report needs no frame.
    t.Forget();
    ASSERT_EQ(log_->Unhandled().size(), 1u);
    EXPECT_EQ(log_->Unhandled()[0].text, "Unhandled failure: early");
}

TEST_F(TaskTest, CancellingAPendingWaitEndsItCanceled) {
    engine::CancellationTokenSource cts;
    bool reached = false;
    auto t = [](engine::CancellationToken tok, bool& hit) -> Task<void> {
        co_await engine::Delay(100.0, tok);
        hit = true;
    }(cts.Token(), reached);
    Loop().RunFrames(3);
    cts.Cancel();
    // The checks come after one more frame, so the test leaves open whether the wait ends inside
    // Cancel() or during that frame.
    Loop().RunFrames(1);
    ASSERT_TRUE(t.IsCompleted());
    EXPECT_TRUE(t.IsCanceled());
    EXPECT_FALSE(reached);
    EXPECT_EQ(Loop().PendingWaits(), 0u);
}

TEST_F(TaskTest, LinkedSourceFollowsItsParent) {
    engine::CancellationTokenSource parent, other;
    auto linked = engine::CancellationTokenSource::CreateLinked({parent.Token(), other.Token()});
    EXPECT_FALSE(linked.IsCancellationRequested());
    // Cancelling either parent is enough and takes effect without a frame, but it does not travel
    // back up to the other parent.
    other.Cancel();
    EXPECT_TRUE(linked.IsCancellationRequested());
    EXPECT_FALSE(parent.IsCancellationRequested());
}

TEST_F(TaskTest, CanceledFireAndForgetIsNotAFailure) {
    engine::CancellationTokenSource cts;
    [](engine::CancellationToken tok)
        -> Task<void> { co_await engine::Delay(5, tok); }(cts.Token()).Forget();
    cts.Cancel();
    Loop().RunFrames(1);
    EXPECT_TRUE(log_->Unhandled().empty());
}

TEST_F(TaskTest, DestroyingAnUnfinishedTaskWithdrawsItsWait) {
    bool reached = false;
    {
        // The task lives only until the end of this block. Its wait must go with it, since
        // resuming it later would run a destroyed frame.
        auto t = [](bool& hit) -> Task<void> {
            co_await engine::Delay(1.0);
            hit = true;
        }(reached);
        EXPECT_EQ(Loop().PendingWaits(), 1u);
    }
    EXPECT_EQ(Loop().PendingWaits(), 0u);
    // Runs past the 1.0 s at which the wait would have been due.
    Loop().RunFor(2.0);
    EXPECT_FALSE(reached);
}

TEST_F(TaskTest, WaitUntilPollsAtTheUpdateStep) {
    int counter = 0;
    auto t = [](int& n) -> Task<int> {
        // The predicate raises the counter on each poll. Ending at frame 4 with a limit of 4 means
        // one poll per frame, the first in frame 1 and none at the await itself.
        co_await engine::WaitUntil([&n] { return ++n >= 4; });
        co_return engine::FrameLoop::Instance().FrameCount();
    }(counter);
    Loop().RunFrames(10);
    ASSERT_TRUE(t.IsCompleted());
    EXPECT_EQ(t.Result(), 4);
}

TEST_F(TaskTest, CompletionSourceResumesTheWaiterInsideSetResult) {
    engine::CompletionSource<int> src;
    int got = 0;
    // The source is passed by value, and completing src still resumes the waiter, so copies share
    // one state.
    auto t = [](engine::CompletionSource<int> s, int& out) -> Task<void> { out = co_await s; }(src,
                                                                                               got);
    EXPECT_EQ(got, 0);
    // The waiter's code runs before this call returns, so got is already 5 without any frame.
    EXPECT_TRUE(src.SetResult(5));
    EXPECT_EQ(got, 5);
    EXPECT_TRUE(t.IsCompleted());
    EXPECT_FALSE(src.SetResult(6)) << "a completion source completes once";
}

TEST_F(TaskTest, LongChainsOfCompletedAwaitsDoNotGrowTheStack) {
    auto t = []() -> Task<int> {
        auto leaf = []() -> Task<int> {
            co_await engine::NextFrame();
            co_return 1;
        };
        int sum = 0;
        // If each completed await resumed its caller through a nested call, 100000 of them would
        // exhaust the stack. The leaf afterwards adds one real suspension, giving 100000 + 1.
        for (int i = 0; i < 100000; ++i) sum += co_await engine::FromResult(1);
        sum += co_await leaf();
        co_return sum;
    }();
    Loop().RunFrames(2);
    ASSERT_TRUE(t.IsCompleted());
    EXPECT_EQ(t.Result(), 100001);
}

TEST_F(TaskTest, WaitsOfEachStepResumeAtThatStep) {
    std::vector<std::string> order;
    auto waitAt = [](engine::LoopStep step, const char* name,
                     std::vector<std::string>& out) -> Task<void> {
        co_await engine::NextFrame(step);
        out.push_back(name);
    };
    // The waits are registered in the reverse of the expected order, so the result can come only
    // from the order of the steps within a frame.
    auto a = waitAt(engine::LoopStep::LateUpdate, "late", order);
    auto b = waitAt(engine::LoopStep::Update, "update", order);
    auto c = waitAt(engine::LoopStep::FixedUpdate, "fixed", order);
    Loop().Tick(0.02);
    EXPECT_EQ(order, (std::vector<std::string>{"fixed", "update", "late"}));
}

namespace {
// Temporaries with destructors inside a co_await operand: each must be destroyed exactly once.
Task<int> AwaitWithOwningTemporaries(std::shared_ptr<int> counter, engine::CancellationToken tok) {
    // The lambda holds its own copy of the pointer, and the third poll makes the count 3, which
    // ends the wait.
    co_await engine::WaitUntil([counter] { return ++*counter >= 3; }, tok);
    // The source is a temporary that lives in the coroutine frame until this whole statement ends,
    // so it spans the suspension.
    co_await engine::Delay(0.05, engine::CancellationTokenSource().Token());
    co_await engine::FromResult(std::string(100, 'x'));
    co_return *counter;
}
}  // namespace

TEST_F(TaskTest, OwningTemporariesInAwaitExpressionsAreDestroyedOnce) {
    auto counter = std::make_shared<int>(0);
    engine::CancellationTokenSource cts;
    {
        auto t = AwaitWithOwningTemporaries(counter, cts.Token());
        Loop().RunFor(1.0);
        ASSERT_TRUE(t.IsCompleted());
        EXPECT_EQ(t.Result(), 3);
        // The finished frame stays alive as long as t does, so its parameter counts beside the
        // test's own pointer. A third owner would mean that the predicate's copy had leaked.
        EXPECT_EQ(counter.use_count(), 2) << "only the frame's parameter still holds it";
    }
    EXPECT_EQ(counter.use_count(), 1) << "every copy was released exactly once";
}

namespace {
// The optional is taken by reference because the other flow does not exist yet when this one
// starts.
Task<void> WaitThenDrop(std::optional<Task<void>>& other, int& resumed) {
    co_await engine::NextFrame();
    ++resumed;
    other.reset();  // ends a flow that is due in the same step
}
Task<void> WaitAndCount(int& resumed) {
    co_await engine::NextFrame();
    ++resumed;
}
}  // namespace

TEST_F(TaskTest, AFlowEndedByAnotherInTheSameStepIsNotResumed) {
    int resumed = 0;
    std::optional<Task<void>> second;
    auto first = WaitThenDrop(second, resumed);
    // Started second, so its wait is registered after that of the first flow, and both are due in
    // frame 1. The expected count of 1 relies on the first flow being resumed first; the loop must
    // then notice that this wait is gone, even though it was already due.
    second.emplace(WaitAndCount(resumed));
    Loop().RunFrames(2);
    EXPECT_TRUE(first.IsCompleted());
    EXPECT_EQ(resumed, 1) << "the dropped flow's frame is gone and never resumed";
    EXPECT_EQ(Loop().PendingWaits(), 0u);
}
