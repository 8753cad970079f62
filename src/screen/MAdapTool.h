// MAdapTool: the design resolution of the game's canvas (2340 x 1080 landscape, 1080 x 2340
// portrait), the adapted and usable canvas sizes derived from the screen, and conversions
// between screen and design positions. Process-wide static state, main thread only.
//
//   MAdapTool::blandscape = engine::Screen::Width() > engine::Screen::Height();
//   MAdapTool::CheckAdapParm(nullptr);
//   float dx, dy;
//   MAdapTool::screentodesignpos(600, 270, dx, dy);
//
// All arithmetic is single precision, one rounding per operation in the order written (the
// build disables fast-math and contraction); sizes round up to whole pixels.
#pragma once

#include <nlohmann/json.hpp>

class MAdapTool {
public:
    MAdapTool() = delete;

    static bool blandscape;
    static int adaptwidth;
    static int adaptheight;
    static int usablewidth;
    static int usableheight;
    static int maxunusedlen;  // taken off the long side of the usable size (set by game code)
    static int lastWidth;
    static int lastHeight;

    static int designwidth() { return blandscape ? 2340 : 1080; }
    static int designheight() { return blandscape ? 1080 : 2340; }
    static int screenwidth();
    static int screenheight();

    // Recomputes the adapted and usable sizes from the screen size and `blandscape`; `jObj` is
    // not read. Logs three lines at error level (orientation, ratio, usable size).
    static void CheckAdapParm(const nlohmann::json& jObj);

    // Screen position -> design position, scaled by adaptwidth / screen width on both axes.
    static void screentodesignpos(float sx, float sy, float& tx, float& ty);
    // Design position -> screen position, scaled by screen width / designwidth on both axes.
    static void designtoscreenpos(float sx, float sy, float& tx, float& ty);

private:
    // The design size follows `blandscape` only; writes are ignored.
    static void designwidth(int) {}
    static void designheight(int) {}
};
