// Screen: the size of the game's screen in pixels and its orientation, as a phone reports them.
//
//   engine::Screen::SetSize(engine::Screen::ParseSize("1920x1080"));   // launcher: --screen
//   engine::Screen::SetOrientation(engine::ScreenOrientation::Portrait); // now 1080 x 1920
//   std::string text = engine::Screen::CurrentResolution().ToString();  // "1080 x 1920 @ 60Hz"
//
// Switching between a landscape and a portrait orientation swaps width and height when the
// current shape does not fit the new orientation (a square screen never swaps). Sizes are
// whole pixels from 1 to Screen::kMaxSide, so ratios of width to height are always finite.
// Main thread only.
#pragma once

#include <string>
#include <string_view>

namespace engine {

enum class ScreenOrientation { Portrait, PortraitUpsideDown, LandscapeLeft, LandscapeRight };

bool IsLandscape(ScreenOrientation orientation);

struct ScreenSize {
    int width = 0;
    int height = 0;
    friend bool operator==(const ScreenSize&, const ScreenSize&) = default;
};

// The display mode the screen runs in.
struct Resolution {
    int width = 0;
    int height = 0;
    int refreshRate = 60;  // Hz
    // "WIDTH x HEIGHT @ RATEHz", e.g. "1920 x 1080 @ 60Hz".
    std::string ToString() const;
};

class Screen {
public:
    static constexpr int kMaxSide = 32767;

    static int Width();
    static int Height();
    static ScreenSize Size();

    // Sets the size; the orientation follows the shape (wider than high: landscape, keeping
    // LandscapeRight if that was set; higher than wide: portrait, keeping PortraitUpsideDown;
    // square: unchanged). Throws std::invalid_argument naming the bad value when a side is
    // outside 1..kMaxSide.
    static void SetSize(int width, int height);
    static void SetSize(ScreenSize size) { SetSize(size.width, size.height); }

    static ScreenOrientation Orientation();
    // Landscape orientations make the screen wider than high, portrait ones higher than wide.
    static void SetOrientation(ScreenOrientation orientation);

    // The current display resolution: the screen size at the display's refresh rate.
    static Resolution CurrentResolution();
    static void SetRefreshRate(int hz);  // throws std::invalid_argument unless 1..1000

    // Parses "WIDTHxHEIGHT" (decimal, 'x' or 'X', no blanks), e.g. "1920x1080". Throws
    // std::invalid_argument with a message that names the text and the expected form.
    static ScreenSize ParseSize(std::string_view text);

    // Back to 1920 x 1080, LandscapeLeft, 60 Hz (the start-up state; tests).
    static void Reset();
};

}  // namespace engine
