// Where the popover opens for a click, inside the monitor's work area.
#include "UI/Gtk/PopoverPlacement.h"

#include <gtest/gtest.h>

#include <ostream>

namespace corvane::ui::gtk {

std::ostream& operator<<(std::ostream& out, const ScreenPoint& point) { return out << point.x << "," << point.y; }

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

} // namespace
} // namespace corvane::ui::gtk
