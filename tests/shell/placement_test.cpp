#include "platform/shell/placement.h"

#include <gtest/gtest.h>

#include <ostream>

namespace qorvel::shell {
namespace {

// A 1920 x 1080 screen; the task bar takes 40 pixels at one edge.
struct Case {
    const char* name;
    Rect icon;
    Rect workArea;
    Point expected;
};

// Names the case in test listings.
void PrintTo(const Case& c, std::ostream* out) {
    *out << c.name;
}

class Placement : public ::testing::TestWithParam<Case> {};

TEST_P(Placement, PutsTheWindowBesideTheIconInsideTheWorkArea) {
    const Case& c = GetParam();
    EXPECT_EQ(placeNextToIcon(c.icon, 500, 500, c.workArea, 2), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    TaskBar, Placement,
    ::testing::Values(
        // Above the icon, centred on it, but never over the task bar.
        Case{"Bottom", {1000, 1050, 1024, 1074}, {0, 0, 1920, 1040}, {762, 540}},
        // Pushed left to stay on the screen.
        Case{"BottomRightCorner", {1850, 1050, 1874, 1074}, {0, 0, 1920, 1040}, {1420, 540}},
        Case{"Top", {1000, 6, 1024, 30}, {0, 40, 1920, 1080}, {762, 40}},
        Case{"Left", {8, 900, 32, 924}, {40, 0, 1920, 1080}, {40, 580}},
        Case{"Right", {1888, 900, 1912, 924}, {0, 0, 1880, 1080}, {1380, 580}},
        // An auto-hidden task bar leaves the whole screen to the work area: the gap holds.
        Case{"AutoHiddenBottom", {1000, 1050, 1024, 1074}, {0, 0, 1920, 1080}, {762, 548}},
        // An icon in the overflow area inside the work area: above it when there is room, else below.
        Case{"OverflowWithRoomAbove", {1000, 900, 1024, 924}, {0, 0, 1920, 1040}, {762, 398}},
        Case{"OverflowNearTheTop", {1000, 100, 1024, 124}, {0, 0, 1920, 1040}, {762, 126}}),
    [](const auto& instance) { return std::string(instance.param.name); });

}  // namespace
}  // namespace qorvel::shell
