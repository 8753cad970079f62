// Limits that end a transfer whose host went quiet or is too slow to be worth waiting for, and
// the watch that applies them. The watch runs on whichever thread drives the transfer.
//
//   engine::TransferWatch watch({.noDataTimeout = 60, .minRate = 1024, .rateWindow = 30}, now);
//   watch.OnBytes(n, now);                          // each received block
//   if (auto why = watch.Check(now)) fail(*why);    // "no data received for ..." / "the host is
//   too slow: ..."
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace engine {

struct TransferLimits {
    double noDataTimeout = 0;  // seconds without a received byte (connecting included); 0: none
    // Bytes a second, averaged over each `rateWindow` seconds from the first received byte;
    // a window below it ends the transfer. 0: none.
    double minRate = 0;
    double rateWindow = 0;
};

class TransferWatch {
public:
    using Clock = std::chrono::steady_clock;

    TransferWatch() = default;
    TransferWatch(TransferLimits limits, Clock::time_point now);

    void OnBytes(uint64_t n, Clock::time_point now);
    // Why the transfer must end now, or none.
    [[nodiscard]] std::optional<std::string> Check(Clock::time_point now);
    // When Check may next have something to say; none without limits.
    std::optional<Clock::time_point> NextCheck() const;
    const TransferLimits& Limits() const { return limits_; }

private:
    TransferLimits limits_;
    Clock::time_point lastData_{};
    std::optional<Clock::time_point> windowStart_;
    uint64_t received_ = 0;
    uint64_t windowBase_ = 0;
};

}  // namespace engine
