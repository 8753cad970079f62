/*
 * Checks the size arithmetic that the screen adapter builds on. The tool keeps its state in
 * statics: a test sets the screen size, blandscape and maxunusedlen, calls CheckAdapParm, and
 * reads back the adapted and usable sizes. The conversion from screen to design positions depends
 * on the stored adaptwidth, so CheckAdapParm has to run first, and again after the screen changes.
 * Tests that set nothing start from a 1920x1080 landscape screen.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>

#include "screen/MAdapTool.h"
#include "screen/ScreenFixture.h"

namespace {

using ::testing::ElementsAre;

struct AdapCase {
    int w, h;
    bool landscape;
    int maxUnused;
    int adaptW, adaptH, usableW, usableH;
};
void PrintTo(const AdapCase& c, std::ostream* os) {
    *os << c.w << "x" << c.h << (c.landscape ? " landscape" : " portrait") << ", maxunusedlen "
        << c.maxUnused << " -> adapt " << c.adaptW << "x" << c.adaptH << ", usable " << c.usableW
        << "x" << c.usableH;
}

class MAdapToolCases : public ScreenTest, public ::testing::WithParamInterface<AdapCase> {};

TEST_P(MAdapToolCases, AdaptedAndUsableSizes) {
    const AdapCase& c = GetParam();
    engine::Screen::SetSize(c.w, c.h);
    MAdapTool::blandscape = c.landscape;
    MAdapTool::maxunusedlen = c.maxUnused;
    MAdapTool::CheckAdapParm(nullptr);
    EXPECT_EQ(MAdapTool::adaptwidth, c.adaptW);
    EXPECT_EQ(MAdapTool::adaptheight, c.adaptH);
    EXPECT_EQ(MAdapTool::usablewidth, c.usableW);
    EXPECT_EQ(MAdapTool::usableheight, c.usableH);
    EXPECT_EQ(MAdapTool::lastWidth, c.w);
    EXPECT_EQ(MAdapTool::lastHeight, c.h);
    EXPECT_EQ(MAdapTool::blandscape, c.landscape);  // read, never written
}

// Above the threshold the short side becomes 1080 and the long one scales: 2778 * 1080 / 1284 =
// 2336.6, stored as 2337. Below it the long side becomes 2340: 2340 * 1080 / 1920 = 1316.25,
// stored as 1317. In these rows maxunusedlen shortens the long side only above the threshold, so
// 100 leaves 2300 of 2400 but changes nothing for 1920x1080. At the int limit, 2340 - (INT32_MIN +
// 2340) = 2147483648 is one too many and is clamped, while INT32_MIN + 2341 gives exactly
// INT32_MAX.
INSTANTIATE_TEST_SUITE_P(
    Table, MAdapToolCases,
    ::testing::Values(AdapCase{2340, 1080, true, 0, 2340, 1080, 2340, 1080},
                      AdapCase{1920, 1080, true, 0, 2340, 1317, 2340, 1317},
                      AdapCase{2400, 1080, true, 0, 2400, 1080, 2400, 1080},
                      // the threshold 1.93: 2085/1080 = 1.9305556 above, 2084/1080 below
                      AdapCase{2085, 1080, true, 0, 2085, 1080, 2085, 1080},
                      AdapCase{2084, 1080, true, 0, 2340, 1213, 2340, 1213},
                      AdapCase{2778, 1284, true, 0, 2337, 1080, 2337, 1080},
                      AdapCase{1080, 2340, false, 0, 1080, 2340, 1080, 2340},
                      AdapCase{1080, 1920, false, 0, 1317, 2340, 1317, 2340},
                      // the flag is taken as it is, even against the screen's shape
                      AdapCase{1080, 1920, true, 0, 2340, 4160, 2340, 4160},
                      AdapCase{2400, 1080, true, 100, 2400, 1080, 2300, 1080},
                      AdapCase{1920, 1080, true, 100, 2340, 1317, 2340, 1317},
                      AdapCase{1080, 2340, false, 100, 1080, 2340, 1080, 2240},
                      // extreme game-set values: a difference past int's range stops at its end
                      AdapCase{2400, 1080, true, INT32_MIN, 2400, 1080, INT32_MAX, 1080},
                      AdapCase{1080, 2340, false, INT32_MIN, 1080, 2340, 1080, INT32_MAX},
                      AdapCase{2400, 1080, true, INT32_MAX, 2400, 1080, 2400 - INT32_MAX, 1080},
                      AdapCase{1080, 2340, false, INT32_MIN + 2340, 1080, 2340, 1080, INT32_MAX},
                      AdapCase{1080, 2340, false, INT32_MIN + 2341, 1080, 2340, 1080, INT32_MAX}));

// The design size depends on the flag alone, and screenwidth and screenheight follow the screen at
// once, without a CheckAdapParm call.
TEST_F(ScreenTest, DesignSizeFollowsTheFlag) {
    EXPECT_EQ(MAdapTool::designwidth(), 2340);
    EXPECT_EQ(MAdapTool::designheight(), 1080);
    MAdapTool::blandscape = false;
    EXPECT_EQ(MAdapTool::designwidth(), 1080);
    EXPECT_EQ(MAdapTool::designheight(), 2340);
    engine::Screen::SetSize(800, 600);
    EXPECT_EQ(MAdapTool::screenwidth(), 800);
    EXPECT_EQ(MAdapTool::screenheight(), 600);
}

// The calls pass an empty object and null, and both log three lines. The logged proportion is
// width / height in either orientation, so portrait gives 1080 / 2340 = 0.46153846; its usable
// height is 2340 - 100 = 2240.
TEST_F(ScreenTest, CheckAdapParmLogsThreeErrorLinesInOrder) {
    engine::Screen::SetSize(1920, 1080);
    MAdapTool::CheckAdapParm(nlohmann::json::object());
    MAdapTool::blandscape = false;
    engine::Screen::SetSize(1080, 2340);
    MAdapTool::maxunusedlen = 100;
    MAdapTool::CheckAdapParm(nullptr);
    EXPECT_THAT(ErrorTexts(),
                ElementsAre("当前为横屏", "当前分辨率宽高比例:1.7777778",
                            "当前可用分辨率 usablewidth:2340, usableheight1317",
                            "当前为竖屏, 游戏需要横屏", "当前分辨率宽高比例:0.46153846",
                            "当前可用分辨率 usablewidth:1080, usableheight2240"));
}

TEST_F(ScreenTest, CheckAdapParmWritesNothingToTheLogWhileDebugIsOff) {
    DebugHelper::IsDebug = false;
    MAdapTool::CheckAdapParm(nullptr);
    EXPECT_TRUE(sink_->Entries().empty());
    EXPECT_EQ(MAdapTool::adaptheight, 1317);  // still computed
}

// Comparing bit patterns is stricter than ==, which treats 0 and -0 as equal.
uint32_t Bits(float f) {
    return std::bit_cast<uint32_t>(f);
}

// 1200x540 is adapted to 2400x1080, so the way to design space multiplies by 2400 / 1200 = 2,
// while the way back multiplies by 1200 / 2340: 1200 becomes 615.38 and 540 becomes 276.92.
TEST_F(ScreenTest, ConversionsOnA1200x540ScreenBitForBit) {
    engine::Screen::SetSize(1200, 540);
    MAdapTool::CheckAdapParm(nullptr);
    ASSERT_EQ(MAdapTool::adaptwidth, 2400);

    float tx = -1, ty = -1;
    MAdapTool::screentodesignpos(600, 270, tx, ty);
    EXPECT_EQ(Bits(tx), Bits(1200.0f));
    EXPECT_EQ(Bits(ty), Bits(540.0f));

    // Scaled by the design width, not the adapted one: not the inverse here.
    MAdapTool::designtoscreenpos(1200, 540, tx, ty);
    EXPECT_EQ(Bits(tx), Bits(615.38464f));
    EXPECT_EQ(Bits(ty), Bits(276.9231f));
}

TEST_F(ScreenTest, ConversionsAreInversesWhileTheAdaptedWidthIsTheDesignWidth) {
    engine::Screen::SetSize(1920, 1080);
    MAdapTool::CheckAdapParm(nullptr);
    ASSERT_EQ(MAdapTool::adaptwidth, MAdapTool::designwidth());
    float dx, dy, sx, sy;
    // Both axes use the factor of the width, 2340 / 1920 = 1.21875, so y is 540 * 1.21875 =
    // 658.125 and not the 658.5 that the rounded height 1317 would give.
    MAdapTool::screentodesignpos(960, 540, dx, dy);
    EXPECT_EQ(Bits(dx), Bits(1170.0f));
    EXPECT_EQ(Bits(dy), Bits(658.125f));
    MAdapTool::designtoscreenpos(dx, dy, sx, sy);
    EXPECT_EQ(Bits(sx), Bits(960.0f));
    EXPECT_FLOAT_EQ(sy, 540.0f);  // within a rounding or two
}

}  // namespace
