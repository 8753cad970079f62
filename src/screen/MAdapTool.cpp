#include "screen/MAdapTool.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "core/DebugHelper.h"
#include "engine/screen/Screen.h"

// Constant initialisers: the values are in place before any other static initialiser runs.
// adapt* and usable* start at the landscape design size.
bool MAdapTool::blandscape = true;
int MAdapTool::adaptwidth = 2340;
int MAdapTool::adaptheight = 1080;
int MAdapTool::usablewidth = 2340;
int MAdapTool::usableheight = 1080;
int MAdapTool::maxunusedlen = 0;
int MAdapTool::lastWidth = 0;
int MAdapTool::lastHeight = 0;

namespace {
// Smallest whole number not below a single-precision value.
int CeilToInt(float v) {
    return static_cast<int>(std::ceil(v));
}

// a - b without overflow: a difference beyond int's range stops at its nearest end.
// maxunusedlen is the game code's to set, so any value may arrive here.
int SaturatedDifference(int a, int b) {
    const std::int64_t d = std::int64_t{a} - std::int64_t{b};
    return static_cast<int>(std::clamp<std::int64_t>(d, std::numeric_limits<int>::min(),
                                                     std::numeric_limits<int>::max()));
}
}  // namespace

int MAdapTool::screenwidth() {
    return engine::Screen::Width();
}
int MAdapTool::screenheight() {
    return engine::Screen::Height();
}

void MAdapTool::CheckAdapParm(const nlohmann::json& /*jObj*/) {
    // Screen sides are 1..32767 (engine::Screen), so r is finite and every rounded-up size
    // stays well inside int range.
    const int w = screenwidth();
    const int h = screenheight();
    lastWidth = w;
    lastHeight = h;
    const float r = static_cast<float>(w) / static_cast<float>(h);
    if (blandscape) {
        DebugHelper::LogError("当前为横屏");
        if (r > 1.93f) {
            adaptheight = designheight();
            adaptwidth = CeilToInt(r * static_cast<float>(designheight()));
            usableheight = designheight();
            usablewidth = SaturatedDifference(adaptwidth, maxunusedlen);
        } else {
            adaptwidth = designwidth();
            adaptheight = CeilToInt(static_cast<float>(designwidth()) / r);
            usablewidth = adaptwidth;
            usableheight = adaptheight;
        }
    } else {
        DebugHelper::LogError("当前为竖屏, 游戏需要横屏");
        adaptheight = designheight();
        adaptwidth = CeilToInt(r * static_cast<float>(designheight()));
        usablewidth = adaptwidth;
        usableheight = SaturatedDifference(adaptheight, maxunusedlen);
    }
    if (DebugHelper::IsDebug) DebugHelper::LogError("当前分辨率宽高比例:" + DebugHelper::ToText(r));
    DebugHelper::LogErrorFormat("当前可用分辨率 usablewidth:{0}, usableheight{1}", usablewidth,
                                usableheight);
}

void MAdapTool::screentodesignpos(float sx, float sy, float& tx, float& ty) {
    const float a = static_cast<float>(adaptwidth);
    const float w = static_cast<float>(screenwidth());
    const float h = static_cast<float>(screenheight());
    const float designHeight = a / w * h;
    tx = a * sx / w;
    ty = designHeight * sy / h;
}

void MAdapTool::designtoscreenpos(float sx, float sy, float& tx, float& ty) {
    const float d = static_cast<float>(designwidth());
    const float e = static_cast<float>(designheight());
    const float w = static_cast<float>(screenwidth());
    const float screenHeight = w / d * e;
    tx = w * sx / d;
    ty = screenHeight * sy / e;
}
