/*
 * Decides when a transfer has waited too long or arrives too slowly. The driver feeds OnBytes and
 * polls Check, sleeping until NextCheck at the latest. Silence counts from construction, the rate
 * only from the first byte.
 */
#include "engine/web/TransferLimits.h"

#include <fmt/format.h>

#include <algorithm>

namespace engine {

namespace {
TransferWatch::Clock::duration Seconds(double s) {
    return std::chrono::duration_cast<TransferWatch::Clock::duration>(
        std::chrono::duration<double>(s));
}
}  // namespace

TransferWatch::TransferWatch(TransferLimits limits, Clock::time_point now)
    : limits_(limits), lastData_(now) {}

void TransferWatch::OnBytes(uint64_t n, Clock::time_point now) {
    if (n == 0) return;
    lastData_ = now;
    if (!windowStart_) windowStart_ = now;
    received_ += n;
}

std::optional<std::string> TransferWatch::Check(Clock::time_point now) {
    const double timeout = limits_.noDataTimeout;
    if (timeout > 0 && std::chrono::duration<double>(now - lastData_).count() > timeout) {
        // The text predates this class; callers and logs know it as it is.
        return "no data received for " + std::to_string(timeout) + " s";
    }
    const double window = limits_.rateWindow;
    if (limits_.minRate <= 0 || window <= 0 || !windowStart_) return std::nullopt;
    if (now - *windowStart_ < Seconds(window)) return std::nullopt;
    const uint64_t bytes = received_ - windowBase_;
    // With minRate 1024 and rateWindow 30, a window needs 30720 bytes; 30719 fail. A late check
    // still compares against one window's need.
    if (static_cast<double>(bytes) < limits_.minRate * window) {
        return fmt::format(
            "the host is too slow: {} bytes in {:g} s, less than {:g} bytes a second", bytes,
            window, limits_.minRate);
    }
    // The next window starts at this check, not at the old window's end, and counts only bytes
    // received from here on.
    windowStart_ = now;
    windowBase_ = received_;
    return std::nullopt;
}

std::optional<TransferWatch::Clock::time_point> TransferWatch::NextCheck() const {
    std::optional<Clock::time_point> next;
    if (limits_.noDataTimeout > 0) next = lastData_ + Seconds(limits_.noDataTimeout);
    // No byte yet means no window, so only the silence limit sets a time.
    if (limits_.minRate > 0 && limits_.rateWindow > 0 && windowStart_) {
        const auto end = *windowStart_ + Seconds(limits_.rateWindow);
        next = next ? std::min(*next, end) : end;
    }
    return next;
}

}  // namespace engine
