// Task<T>: an eagerly started, move-only coroutine task that resumes on the main thread.
//
//   engine::Task<int> Answer() { co_await engine::Delay(1.0f); co_return 42; }
//   engine::Task<void> Flow() { int v = co_await Answer(); ... }
//   Flow().Forget();   // fire-and-forget: a failure goes to the unhandled-failure log
//
// The task runs inside the call until its first wait. The Task object owns the coroutine frame:
// destroying an unfinished task destroys the frame and so ends the flow (its pending waits are
// withdrawn from the loop). Continuations resume by symmetric transfer, so long await chains do
// not grow the stack. Exceptions travel to whoever awaits the task.
//
// Never make a capturing lambda a coroutine: the closure object dies at the end of the full
// expression while the frame still refers to it. Pass what the flow needs as parameters
// (`[](Foo* self) -> Task<void> {...}(this)`) or use a member function.
//
// Name an awaiter built from a lambda or std::function first (`auto ready = WaitUntil(...);
// co_await ready;`): g++ 12 destroys such temporaries twice inside a co_await expression.
#pragma once

#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include "engine/log/Log.h"
#include "engine/tasks/Cancellation.h"

namespace engine {

template <class T = void>
class Task;

namespace detail {

struct PromiseBase {
    std::coroutine_handle<> continuation;
    std::exception_ptr error;
    bool done = false;
    bool detached = false;

    std::suspend_never initial_suspend() noexcept { return {}; }

    struct FinalAwaiter {
        bool await_ready() noexcept { return false; }
        template <class P>
        std::coroutine_handle<> await_suspend(std::coroutine_handle<P> h) noexcept {
            auto& p = h.promise();
            p.done = true;
            if (p.continuation) return p.continuation;
            if (p.detached) {
                if (p.error) ReportDetachedFailure(p.error);
                h.destroy();
            }
            return std::noop_coroutine();
        }
        void await_resume() noexcept {}
    };
    FinalAwaiter final_suspend() noexcept { return {}; }
    void unhandled_exception() noexcept { error = std::current_exception(); }

    static void ReportDetachedFailure(const std::exception_ptr& e) {
        // A cancelled fire-and-forget flow is not a failure.
        try {
            std::rethrow_exception(e);
        } catch (const OperationCanceled&) {
        } catch (...) {
            Log::ReportUnhandled(std::current_exception());
        }
    }
};

template <class T>
struct Promise : PromiseBase {
    std::optional<T> value;
    Task<T> get_return_object() noexcept;
    template <class U>
    void return_value(U&& v) {
        value.emplace(std::forward<U>(v));
    }
};

template <>
struct Promise<void> : PromiseBase {
    Task<void> get_return_object() noexcept;
    void return_void() noexcept {}
};

}  // namespace detail

template <class T>
class [[nodiscard]] Task {
public:
    using promise_type = detail::Promise<T>;
    using Handle = std::coroutine_handle<promise_type>;

    Task() = default;
    explicit Task(Handle h) : h_(h) {}
    Task(Task&& o) noexcept : h_(std::exchange(o.h_, {})) {}
    Task& operator=(Task&& o) noexcept {
        if (this != &o) {
            Reset();
            h_ = std::exchange(o.h_, {});
        }
        return *this;
    }
    Task(const Task&) = delete;
    Task& operator=(const Task&) = delete;
    ~Task() { Reset(); }

    bool Valid() const { return static_cast<bool>(h_); }
    bool IsCompleted() const { return h_ && h_.promise().done; }
    bool IsFaulted() const { return IsCompleted() && h_.promise().error; }
    bool IsCanceled() const {
        if (!IsFaulted()) return false;
        try {
            std::rethrow_exception(h_.promise().error);
        } catch (const OperationCanceled&) {
            return true;
        } catch (...) {
            return false;
        }
    }
    std::exception_ptr Error() const { return IsCompleted() ? h_.promise().error : nullptr; }

    // The result of a completed task; rethrows its failure.
    decltype(auto) Result() {
        if (!IsCompleted()) throw std::logic_error("Task::Result(): the task has not completed");
        if (h_.promise().error) std::rethrow_exception(h_.promise().error);
        if constexpr (!std::is_void_v<T>) return *h_.promise().value;
    }

    // Let the flow run on its own; a failure is reported to the unhandled-failure log.
    void Forget() {
        if (!h_) return;
        auto h = std::exchange(h_, {});
        if (h.promise().done) {
            if (h.promise().error) detail::PromiseBase::ReportDetachedFailure(h.promise().error);
            h.destroy();
        } else {
            h.promise().detached = true;
        }
    }

    auto operator co_await() && noexcept { return Awaiter{h_}; }
    auto operator co_await() & noexcept { return Awaiter{h_}; }

private:
    struct Awaiter {
        Handle h;
        bool await_ready() const noexcept { return !h || h.promise().done; }
        void await_suspend(std::coroutine_handle<> awaiting) noexcept {
            h.promise().continuation = awaiting;
        }
        decltype(auto) await_resume() {
            if (!h) throw std::logic_error("co_await on an empty Task");
            if (h.promise().error) std::rethrow_exception(h.promise().error);
            if constexpr (!std::is_void_v<T>) return std::move(*h.promise().value);
        }
    };

    void Reset() {
        if (h_) h_.destroy();
        h_ = {};
    }

    Handle h_;
};

namespace detail {
template <class T>
Task<T> Promise<T>::get_return_object() noexcept {
    return Task<T>(std::coroutine_handle<Promise<T>>::from_promise(*this));
}
inline Task<void> Promise<void>::get_return_object() noexcept {
    return Task<void>(std::coroutine_handle<Promise<void>>::from_promise(*this));
}
}  // namespace detail

// A task completed from outside (a callback, a finished transfer). The waiting coroutine
// resumes synchronously inside SetResult / SetException, on the caller's (main) thread.
template <class T = void>
class CompletionSource {
    struct State {
        bool done = false;
        std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> value{};
        std::exception_ptr error;
        std::coroutine_handle<> waiter;
    };

public:
    CompletionSource() : s_(std::make_shared<State>()) {}

    bool IsCompleted() const { return s_->done; }

    template <class... U>
    bool SetResult(U&&... v) {
        if (s_->done) return false;
        s_->done = true;
        if constexpr (!std::is_void_v<T>) s_->value.emplace(std::forward<U>(v)...);
        Wake();
        return true;
    }
    bool SetException(std::exception_ptr e) {
        if (s_->done) return false;
        s_->done = true;
        s_->error = std::move(e);
        Wake();
        return true;
    }

    struct Awaiter {
        std::shared_ptr<State> s;
        bool await_ready() const noexcept { return s->done; }
        void await_suspend(std::coroutine_handle<> h) noexcept { s->waiter = h; }
        T await_resume() {
            s->waiter = {};
            if (s->error) std::rethrow_exception(s->error);
            if constexpr (!std::is_void_v<T>) return std::move(*s->value);
        }
        ~Awaiter() {
            if (s) s->waiter = {};  // a destroyed waiting frame is never resumed
        }
    };
    Awaiter operator co_await() const { return Awaiter{s_}; }

    Task<T> GetTask() const {
        auto self = *this;
        co_return co_await self;
    }

private:
    void Wake() {
        if (auto w = std::exchange(s_->waiter, {})) w.resume();
    }
    std::shared_ptr<State> s_;
};

// A task that has already completed with a value.
template <class T>
Task<T> FromResult(T value) {
    co_return value;
}
inline Task<void> CompletedTask() {
    co_return;
}

}  // namespace engine
