// Timing settings of the package manager, process-wide, with the documented defaults. Tests
// shorten them; the launcher leaves them alone.
//
//   auto s = engine::packages::PackageSettings::Get();
//   s.timeoutLimit = 2;                        // every timeout a caller passes is cut to 2 s
//   engine::packages::PackageSettings::Set(s);
#pragma once

namespace engine::packages {

struct PackageSettings {
    // Pause between a failed try of a downloader file and the next try (seconds of loop time).
    double retryDelay = 1.0;
    // Upper bound on every timeout that callers pass (version request, manifest update,
    // downloader no-data timeout); 0: none.
    double timeoutLimit = 0;
    // Timeout of a request for which the caller passes none (0 or less).
    double defaultTimeout = 60.0;

    // `requested` with the default and the limit applied.
    double Timeout(double requested) const {
        double t = requested > 0 ? requested : defaultTimeout;
        if (timeoutLimit > 0 && t > timeoutLimit) t = timeoutLimit;
        return t;
    }

    static const PackageSettings& Get();
    static void Set(const PackageSettings& settings);
    static void Reset() { Set(PackageSettings{}); }
};

}  // namespace engine::packages
