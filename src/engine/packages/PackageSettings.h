// Timing settings of the package manager, process-wide, with the documented defaults. Tests
// shorten them; the launcher leaves them alone.
//
//   auto s = engine::packages::PackageSettings::Get();
//   s.timeoutLimit = 2;                        // every timeout a caller passes is cut to 2 s
//   engine::packages::PackageSettings::Set(s);
#pragma once

#include "engine/web/TransferLimits.h"

namespace engine::packages {

struct PackageSettings {
    // Pause between a failed try of a downloader file and the next try (seconds of loop time).
    double retryDelay = 1.0;
    // Upper bound on every timeout that callers pass (version request, manifest update,
    // downloader no-data timeout); 0: none.
    double timeoutLimit = 0;
    // Timeout of a request for which the caller passes none (0 or less).
    double defaultTimeout = 60.0;

    // A file transfer slower than `minRate` bytes a second over a window of `rateWindow`
    // seconds (from its first byte) fails as too slow and is tried again like any failed try.
    // The app folder's "minTransferRate" and "minTransferRateWindow" (player.json) override them.
    double minRate = 1024;
    double rateWindow = 30;

    // `requested` with the default and the limit applied.
    double Timeout(double requested) const {
        double t = requested > 0 ? requested : defaultTimeout;
        if (timeoutLimit > 0 && t > timeoutLimit) t = timeoutLimit;
        return t;
    }

    // The limits of one file transfer: the no-data timeout (Timeout(noDataTimeout)) and the
    // minimum rate, with the app folder's values where it sets them.
    TransferLimits Limits(double noDataTimeout) const;

    static const PackageSettings& Get();
    static void Set(const PackageSettings& settings);
    static void Reset() { Set(PackageSettings{}); }
};

}  // namespace engine::packages
