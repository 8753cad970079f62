// Cooperative cancellation: a source cancels, tokens observe; linked sources follow their parents.
//
//   engine::CancellationTokenSource cts;
//   co_await engine::Delay(5.0f, cts.Token());   // throws engine::OperationCanceled once cts.Cancel()
//   auto linked = engine::CancellationTokenSource::CreateLinked({cts.Token(), other});
#pragma once

#include <functional>
#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <vector>

namespace engine {

// Thrown where a wait or operation ends because its token was cancelled.
class OperationCanceled : public std::runtime_error {
public:
    OperationCanceled() : std::runtime_error("The operation was canceled.") {}
};

namespace detail {
struct CancelState {
    bool canceled = false;
    std::vector<std::function<void()>> callbacks;
    void Cancel() {
        if (canceled) return;
        canceled = true;
        auto cbs = std::move(callbacks);
        callbacks.clear();
        for (auto& cb : cbs) cb();
    }
};
}  // namespace detail

// A token that never cancels when default-constructed.
class CancellationToken {
public:
    CancellationToken() = default;
    bool CanBeCanceled() const { return state_ != nullptr; }
    bool IsCancellationRequested() const { return state_ && state_->canceled; }
    void ThrowIfCancellationRequested() const {
        if (IsCancellationRequested()) throw OperationCanceled();
    }
    // Calls `cb` once the token is cancelled (at once when it already is).
    void Register(std::function<void()> cb) const {
        if (!state_) return;
        if (state_->canceled) {
            cb();
        } else {
            state_->callbacks.push_back(std::move(cb));
        }
    }

private:
    friend class CancellationTokenSource;
    explicit CancellationToken(std::shared_ptr<detail::CancelState> s) : state_(std::move(s)) {}
    std::shared_ptr<detail::CancelState> state_;
};

class CancellationTokenSource {
public:
    CancellationTokenSource() : state_(std::make_shared<detail::CancelState>()) {}
    CancellationToken Token() const { return CancellationToken(state_); }
    void Cancel() { state_->Cancel(); }
    bool IsCancellationRequested() const { return state_->canceled; }

    // A source that is cancelled when it or any of `parents` is.
    static CancellationTokenSource CreateLinked(std::initializer_list<CancellationToken> parents) {
        CancellationTokenSource linked;
        std::weak_ptr<detail::CancelState> weak = linked.state_;
        for (const auto& p : parents) {
            p.Register([weak] {
                if (auto s = weak.lock()) s->Cancel();
            });
        }
        return linked;
    }

private:
    std::shared_ptr<detail::CancelState> state_;
};

}  // namespace engine
