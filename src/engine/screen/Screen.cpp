/*
 * Holds one process-wide screen state and keeps its size and orientation consistent: changing
 * either one adjusts the other when they disagree. Setters validate numeric input before storing
 * it, so a rejected value leaves the state as it was. Parsing a size only returns it; the caller
 * has to pass it to SetSize for it to take effect.
 */
#include "engine/screen/Screen.h"

#include <fmt/format.h>

#include <charconv>
#include <stdexcept>
#include <utility>

namespace engine {

namespace {
struct ScreenState {
    int width = 1920;
    int height = 1080;
    ScreenOrientation orientation = ScreenOrientation::LandscapeLeft;
    int refreshRate = 60;
};
ScreenState& S() {
    static ScreenState s;
    return s;
}

void CheckSide(const char* which, int value) {
    if (value < 1 || value > Screen::kMaxSide)
        throw std::invalid_argument(
            fmt::format("Screen::SetSize(): the {} must be 1 to {} pixels, got {}", which,
                        Screen::kMaxSide, value));
}

// Parses a whole decimal side of a "WIDTHxHEIGHT" text; false when it is not one.
bool ParseSide(std::string_view part, int& out) {
    // The leading digit is required because from_chars would accept a minus sign.
    if (part.empty() || part.front() < '0' || part.front() > '9') return false;
    auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), out);
    // Checking the end pointer rejects trailing text such as "1080p"; a number too large for int
    // fails through ec.
    return ec == std::errc() && end == part.data() + part.size();
}
}  // namespace

bool IsLandscape(ScreenOrientation orientation) {
    return orientation == ScreenOrientation::LandscapeLeft ||
           orientation == ScreenOrientation::LandscapeRight;
}

std::string Resolution::ToString() const {
    return fmt::format("{} x {} @ {}Hz", width, height, refreshRate);
}

int Screen::Width() {
    return S().width;
}
int Screen::Height() {
    return S().height;
}
ScreenSize Screen::Size() {
    return {S().width, S().height};
}

void Screen::SetSize(int width, int height) {
    CheckSide("width", width);
    CheckSide("height", height);
    ScreenState& s = S();
    s.width = width;
    s.height = height;
    // For example, 1080 x 1920 while in LandscapeLeft switches to Portrait, whereas a square size
    // matches neither branch.
    if (width > height && !IsLandscape(s.orientation))
        s.orientation = ScreenOrientation::LandscapeLeft;
    else if (height > width && IsLandscape(s.orientation))
        s.orientation = ScreenOrientation::Portrait;
}

ScreenOrientation Screen::Orientation() {
    return S().orientation;
}

void Screen::SetOrientation(ScreenOrientation orientation) {
    ScreenState& s = S();
    s.orientation = orientation;
    bool wantWide = IsLandscape(orientation);
    // Portrait on 1920 x 1080 swaps to 1080 x 1920; going from LandscapeLeft to LandscapeRight
    // finds the shape already fitting and swaps nothing.
    if ((wantWide && s.height > s.width) || (!wantWide && s.width > s.height))
        std::swap(s.width, s.height);
}

Resolution Screen::CurrentResolution() {
    return {S().width, S().height, S().refreshRate};
}

void Screen::SetRefreshRate(int hz) {
    if (hz < 1 || hz > 1000)
        throw std::invalid_argument(
            fmt::format("Screen::SetRefreshRate(): the rate must be 1 to 1000 Hz, got {}", hz));
    S().refreshRate = hz;
}

ScreenSize Screen::ParseSize(std::string_view text) {
    size_t x = text.find_first_of("xX");
    ScreenSize size;
    // The npos test must come first, since x + 1 would otherwise wrap to 0. Text with a second
    // separator, such as "1x2x3", fails because "2x3" is not a whole number.
    if (x == std::string_view::npos || !ParseSide(text.substr(0, x), size.width) ||
        !ParseSide(text.substr(x + 1), size.height) || size.width < 1 || size.height < 1 ||
        size.width > kMaxSide || size.height > kMaxSide)
        throw std::invalid_argument(
            fmt::format("screen size '{}' is not WIDTHxHEIGHT with whole sides of 1 to {} pixels "
                        "(e.g. 1920x1080)",
                        text, kMaxSide));
    return size;
}

void Screen::Reset() {
    S() = ScreenState{};
}

}  // namespace engine
