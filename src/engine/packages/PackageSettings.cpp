/*
 * Keeps one process-wide copy of the package timing settings and works out the limits of a file
 * transfer from it. Get and Set reach the same function-local object, and Limits joins the
 * caller's timeout with rate values that the app folder may override.
 */
#include "engine/packages/PackageSettings.h"

#include <charconv>
#include <string>

#include "engine/app/Application.h"
#include "engine/log/Log.h"

namespace engine::packages {

namespace {
PackageSettings& Current() {
    static PackageSettings settings;
    return settings;
}
// The app folder's value of `key` when it is a number of at least `min`, else `fallback`.
double AppSetting(const char* key, double fallback, double min) {
    const auto text = Application::Setting(key);
    if (!text) return fallback;
    double value = 0;
    const auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), value);
    // All three tests are needed: from_chars stops without an error at the first character it
    // cannot use, so "30s" gives 30 with `end` short of the text's end, and !(value >= min) also
    // turns away NaN, which value < min would let through.
    if (ec != std::errc() || end != text->data() + text->size() || !(value >= min)) {
        Log::Warning("PackageSettings::Limits(): \"" + std::string(key) + "\" in player.json is " +
                     *text + ", not a number of at least " + std::to_string(static_cast<int>(min)) +
                     "; using " + std::to_string(fallback));
        return fallback;
    }
    return value;
}

}  // namespace

TransferLimits PackageSettings::Limits(double noDataTimeout) const {
    TransferLimits l;
    l.noDataTimeout = Timeout(noDataTimeout);
    l.minRate = AppSetting("minTransferRate", minRate, 0);
    l.rateWindow = AppSetting("minTransferRateWindow", rateWindow, 1);
    return l;
}

const PackageSettings& PackageSettings::Get() {
    return Current();
}
void PackageSettings::Set(const PackageSettings& settings) {
    Current() = settings;
}

}  // namespace engine::packages
