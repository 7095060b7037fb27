// Where the popover opens for a click, inside the monitor's work area.
#include "UI/Gtk/PopoverPlacement.h"

#include <gtest/gtest.h>

#include <ostream>

namespace corvane::ui::gtk {

std::ostream& operator<<(std::ostream& out, const ScreenPoint& point) { return out << point.x << "," << point.y; }
std::ostream& operator<<(std::ostream& out, const ScreenRect& rect) {
    return out << rect.x << "," << rect.y << " " << rect.width << "x" << rect.height;
}

namespace {

struct PlacementCase {
    const char* name;
    ScreenPoint click;
    ScreenRect area;
    ScreenPoint origin;
    std::optional<ScreenRect> panel = std::nullopt;
};

// A 1920 x 1080 screen; top panels leave 28 pixels, bottom panels 28 at the end.
const ScreenRect kBelowTopPanel{0, 28, 1920, 1052};
const ScreenRect kAboveBottomPanel{0, 0, 1920, 1052};
const ScreenRect kSecondMonitor{1920, 28, 1280, 996};
const ScreenRect kWholeScreen{0, 0, 1920, 1080};

const PlacementCase kCases[] = {
    {"CentredBelowTheClick", {1000, 28}, kBelowTopPanel, {760, 28}},
    {"ClickInsideTheTopPanelStillOpensBelowIt", {1000, 14}, kBelowTopPanel, {760, 28}},
    {"RightEdgeKeepsItInside", {1900, 28}, kBelowTopPanel, {1440, 28}},
    {"ExactlyAtTheRightEdge", {1680, 28}, kBelowTopPanel, {1440, 28}},
    {"LeftEdgeKeepsItInside", {10, 28}, kBelowTopPanel, {0, 28}},
    {"BottomPanelOpensAboveTheClick", {1000, 1066}, kAboveBottomPanel, {760, 572}},
    {"LowClickWithRoomAboveOpensAbove", {1000, 900}, kBelowTopPanel, {760, 420}},
    {"BottomRightCorner", {1915, 1070}, kAboveBottomPanel, {1440, 572}},
    {"SecondMonitorRightEdge", {3190, 28}, kSecondMonitor, {2720, 28}},
    {"SecondMonitorLeftEdge", {1925, 28}, kSecondMonitor, {1920, 28}},
    {"AreaSmallerThanTheWindowKeepsItsTopLeft", {300, 200}, {0, 0, 400, 300}, {0, 0}},
    // A work area that still holds the panel (no strut yet, or an overlapping panel): the popover
    // clears the panel, so a second click on the item reaches the item, not the popover.
    {"TopPanelInsideTheWorkArea", {12, 14}, kWholeScreen, {0, 29}, ScreenRect{0, 0, 1920, 29}},
    {"BottomPanelInsideTheWorkArea", {1000, 1066}, kWholeScreen, {760, 572}, ScreenRect{0, 1052, 1920, 28}},
    {"PanelThatMissesTheClickIsIgnored", {1000, 14}, kWholeScreen, {760, 14}, ScreenRect{0, 1052, 1920, 28}},
    // A side panel: the popover opens beside it, at the height of the click.
    {"LeftPanelInsideTheWorkArea", {20, 300}, kWholeScreen, {40, 300}, ScreenRect{0, 0, 40, 1080}},
    {"RightPanelInsideTheWorkArea", {1900, 300}, kWholeScreen, {1400, 300}, ScreenRect{1880, 0, 40, 1080}},
    {"LowClickInALeftPanelOpensAboveIt", {20, 1000}, kWholeScreen, {40, 520}, ScreenRect{0, 0, 40, 1080}},
};

class PopoverPlacementTest : public ::testing::TestWithParam<PlacementCase> {};

TEST_P(PopoverPlacementTest, OriginInsideTheWorkArea) {
    const PlacementCase& c = GetParam();
    EXPECT_EQ(popoverOrigin(c.click, 480, 480, c.area, c.panel), c.origin);
}

INSTANTIATE_TEST_SUITE_P(Cases, PopoverPlacementTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PopoverPlacementTest, DevicePanelsBecomeLogicalWithoutShrinking) {
    EXPECT_EQ(logicalRect({0, 0, 2560, 58}, 2), (ScreenRect{0, 0, 1280, 29}));
    // An odd height rounds up: a window at its bottom edge lies below the last device row.
    EXPECT_EQ(logicalRect({0, 0, 2560, 29}, 2), (ScreenRect{0, 0, 1280, 15}));
    EXPECT_EQ(logicalRect({0, 1571, 2560, 29}, 2), (ScreenRect{0, 785, 1280, 15}));
    EXPECT_EQ(logicalRect({3, 5, 7, 9}, 3), (ScreenRect{1, 1, 3, 4}));
    EXPECT_EQ(logicalRect({-3, 0, 3, 10}, 2), (ScreenRect{-2, 0, 2, 5}));
    EXPECT_EQ(logicalRect({10, 20, 30, 40}, 1), (ScreenRect{10, 20, 30, 40}));
    EXPECT_EQ(logicalRect({10, 20, 30, 40}, 0), (ScreenRect{10, 20, 30, 40})) << "no scale counts as 1";
}

struct PanelClickCase {
    const char* name;
    ScreenPoint click;
    int scale;
    const std::vector<ScreenRect>& panels;
    std::optional<ScreenPoint> pointer;
    PanelClick expected;
};

// A 2560 x 1600 screen with a top panel 58 device pixels high (29 logical at scale 2), and one 29
// high drawn by a panel that runs at scale 1.
const std::vector<ScreenRect> kTopPanel58{{0, 0, 2560, 58}};
const std::vector<ScreenRect> kTopPanel29{{0, 0, 2560, 29}};
const std::vector<ScreenRect> kBottomPanel58{{0, 1542, 2560, 58}};

const PanelClickCase kPanelClicks[] = {
    {"ScaleOneIsUnchanged", {900, 14}, 1, kTopPanel58, std::nullopt, {{900, 14}, ScreenRect{0, 0, 2560, 58}}},
    {"HostAtTheDesktopsScaleGivesLogicalPixels",
     {1200, 14},
     2,
     kTopPanel58,
     std::nullopt,
     {{1200, 14}, ScreenRect{0, 0, 1280, 29}}},
    {"HostInDevicePixelsFarRight", {2500, 14}, 2, kTopPanel29, std::nullopt, {{1250, 7}, ScreenRect{0, 0, 1280, 15}}},
    {"BottomPanelLogical", {640, 785}, 2, kBottomPanel58, std::nullopt, {{640, 785}, ScreenRect{0, 771, 1280, 29}}},
    {"BottomPanelInDevicePixels",
     {1280, 1570},
     2,
     kBottomPanel58,
     std::nullopt,
     {{640, 785}, ScreenRect{0, 771, 1280, 29}}},
    // Both readings fall in the panel: the pointer, left on the item by the click, decides.
    {"BothInThePanelPointerNearTheDeviceReading",
     {1000, 14},
     2,
     kTopPanel29,
     ScreenPoint{500, 7},
     {{500, 7}, ScreenRect{0, 0, 1280, 15}}},
    {"BothInThePanelPointerNearTheLogicalReading",
     {1000, 14},
     2,
     kTopPanel29,
     ScreenPoint{1001, 13},
     {{1000, 14}, ScreenRect{0, 0, 1280, 15}}},
    {"BothInThePanelNoPointerTakesLogical",
     {1000, 14},
     2,
     kTopPanel29,
     std::nullopt,
     {{1000, 14}, ScreenRect{0, 0, 1280, 15}}},
    {"NoPanelKeepsTheClick", {900, 400}, 2, kTopPanel58, ScreenPoint{10, 10}, {{900, 400}, std::nullopt}},
};

class PanelClickTest : public ::testing::TestWithParam<PanelClickCase> {};

TEST_P(PanelClickTest, ClickAndPanelInLogicalPixels) {
    const PanelClickCase& c = GetParam();
    const PanelClick got = panelClick(c.click, c.scale, c.panels, c.pointer);
    EXPECT_EQ(got.click, c.expected.click);
    EXPECT_EQ(got.panel, c.expected.panel);
}

INSTANTIATE_TEST_SUITE_P(Cases, PanelClickTest, ::testing::ValuesIn(kPanelClicks),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PopoverPlacementTest, AtScaleTwoThePopoverTouchesTheTopPanel) {
    // The whole desktop at scale 2: work area and click in logical pixels, the panel from X in device ones.
    const PanelClick resolved = panelClick({900, 14}, 2, kTopPanel58);
    const ScreenPoint origin = popoverOrigin(resolved.click, 480, 509, {0, 29, 1280, 771}, resolved.panel);
    EXPECT_EQ(origin, (ScreenPoint{660, 29})) << "the panel's bottom, 58 device pixels, is 29 logical ones";
}

} // namespace
} // namespace corvane::ui::gtk
