/*
 * Checks where a label and the progress bar below it land in pixels. Each row of a table feeds
 * layoutFrame a client width, label height, progress and DPI, and the whole result is compared at
 * once. A separate test pins how scaledToDpi rounds.
 */
#include "updater/window/layout.h"

#include <gtest/gtest.h>

#include <limits>
#include <ostream>
#include <string>

namespace qorvel::updater {
namespace {

// Width and label height are already in device pixels: in the 144 DPI row the label height 28 is
// not scaled again.
struct LayoutCase {
    const char* name;
    int clientWidth;
    int labelHeight;
    float progress;
    int dpi;
    FrameLayout expected;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const LayoutCase& test, std::ostream* out) {
    *out << test.name;
}

class LayoutTest : public testing::TestWithParam<LayoutCase> {};

TEST_P(LayoutTest, PlacesLabelGapAndBar) {
    const LayoutCase& test = GetParam();
    EXPECT_EQ(layoutFrame(test.clientWidth, test.labelHeight, test.progress, test.dpi), test.expected);
}

// At 96 DPI and 400 wide, insets of 10 give 10 to 390; the label ends at 10 + 19 = 29, and a gap
// of 10 and a bar 4 high give 39 to 43.
constexpr PixelRect label96{.left = 10, .top = 10, .right = 390, .bottom = 29};
constexpr PixelRect track96{.left = 10, .top = 39, .right = 390, .bottom = 43};

INSTANTIATE_TEST_SUITE_P(
    Frames, LayoutTest,
    testing::Values(
        LayoutCase{"Empty", 400, 19, 0.0F, 96, {label96, track96, 10, 2}},
        LayoutCase{"Half", 400, 19, 0.5F, 96, {label96, track96, 200, 2}},
        LayoutCase{"Full", 400, 19, 1.0F, 96, {label96, track96, 390, 2}},
        LayoutCase{"AboveOneHeldToFull", 400, 19, 1.7F, 96, {label96, track96, 390, 2}},
        LayoutCase{"NegativeHeldToEmpty", 400, 19, -0.2F, 96, {label96, track96, 10, 2}},
        LayoutCase{"NotANumberIsEmpty",
                   400,
                   19,
                   std::numeric_limits<float>::quiet_NaN(),
                   96,
                   {label96, track96, 10, 2}},
        // A wrapped label pushes the bar down.
        LayoutCase{"TwoLineLabel", 400, 38, 0.25F, 96, {{10, 10, 390, 48}, {10, 58, 390, 62}, 105, 2}},
        // 150 %: 600 pixels wide, inset 15, gap 15, bar 6 high with radius 3.
        LayoutCase{"ScaledTo144Dpi", 600, 28, 0.5F, 144, {{15, 15, 585, 43}, {15, 58, 585, 64}, 300, 3}},
        // Narrower than its insets: nothing runs backwards.
        LayoutCase{"TinyWindow", 12, 19, 1.0F, 96, {{10, 10, 10, 29}, {10, 39, 10, 43}, 10, 2}}),
    [](const testing::TestParamInfo<LayoutCase>& param) { return std::string(param.param.name); });

// Halves go up: 2 * 120 / 96 = 2.5 gives 3, where rounding to even would give 2.
TEST(ScaledToDpiTest, RoundsToTheNearestPixel) {
    EXPECT_EQ(scaledToDpi(14, 96), 14);
    EXPECT_EQ(scaledToDpi(14, 120), 18);  // 17.5
    EXPECT_EQ(scaledToDpi(400, 144), 600);
    EXPECT_EQ(scaledToDpi(2, 120), 3);  // 2.5
}

}  // namespace
}  // namespace qorvel::updater
