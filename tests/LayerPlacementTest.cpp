// Where a layer-shell popover hangs for a tray click, and which display the agent opens.
#include "UI/Gtk/DisplayChoice.h"
#include "UI/Gtk/LayerPlacement.h"

#include <gtest/gtest.h>

namespace corvane::ui::gtk {
namespace {

// Output shared by the parameterised cases. With the 480 by 480 popover the test passes in, a
// margin can run from 0 to 800 across (1280 - 480) and from 0 to 320 down (800 - 480).
const ScreenRect kOutput{0, 0, 1280, 800};

// One row of input and expected result. The name becomes part of the test's name, so it must be
// unique in the table and hold only characters gtest accepts there, without spaces.
struct LayerCase {
    const char* name;
    std::optional<ScreenPoint> click;
    // Edge used by an earlier popover; the rows set it only where there is no click to decide the
    // edge.
    std::optional<OutputEdge> lastEdge;
    LayerPlacement expected;
};

// Margins along the bar are the click less half the popover, held to the output: 700 - 240 gives
// 460, while 1250 - 240 = 1010 is cut to 800 and 5 - 240 is raised to 0. Fields a row leaves out
// keep LayerPlacement's defaults and are still compared.
const LayerCase kLayerCases[] = {
    {"TopBarCentresOnTheClick",
     ScreenPoint{700, 10},
     std::nullopt,
     {.top = true, .left = true, .marginLeft = 460, .edge = OutputEdge::Top}},
    {"TopBarKeptOnTheOutputAtItsRightEnd",
     ScreenPoint{1250, 10},
     std::nullopt,
     {.top = true, .left = true, .marginLeft = 800, .edge = OutputEdge::Top}},
    // Nearer the right edge than the top: beside it, at the top; the same corner either way.
    {"CornerClickNearerTheSideHangsFromTheSide",
     ScreenPoint{1275, 10},
     std::nullopt,
     {.top = true, .right = true, .marginTop = 0, .edge = OutputEdge::Right}},
    {"TopBarKeptOnTheOutputAtItsLeftEnd",
     ScreenPoint{5, 3},
     std::nullopt,
     {.top = true, .left = true, .marginLeft = 0, .edge = OutputEdge::Top}},
    {"BottomBarHangsFromTheBottomEdge",
     ScreenPoint{300, 795},
     std::nullopt,
     {.bottom = true, .left = true, .marginLeft = 60, .edge = OutputEdge::Bottom}},
    {"LeftBarHangsBesideItAtTheClicksHeight",
     ScreenPoint{12, 400},
     std::nullopt,
     {.top = true, .left = true, .marginTop = 160, .edge = OutputEdge::Left}},
    {"RightBarKeptOnTheOutputAtItsFoot",
     ScreenPoint{1275, 790},
     std::nullopt,
     {.top = true, .right = true, .marginTop = 320, .edge = OutputEdge::Right}},
    {"ClickOffTheOutputCountsAtItsEdge",
     ScreenPoint{2000, -40},
     std::nullopt,
     {.top = true, .left = true, .marginLeft = 800, .edge = OutputEdge::Top}},
    {"NoPositionOpensAtTheTopRightCorner",
     std::nullopt,
     std::nullopt,
     {.top = true, .right = true, .edge = OutputEdge::Top}},
    {"NoPositionAfterABottomBarOpensAtItsRightCorner",
     std::nullopt,
     OutputEdge::Bottom,
     {.bottom = true, .right = true, .edge = OutputEdge::Bottom}},
    {"NoPositionAfterALeftBarOpensAtItsTopCorner",
     std::nullopt,
     OutputEdge::Left,
     {.top = true, .left = true, .edge = OutputEdge::Left}},
};

class LayerPlacementTest : public ::testing::TestWithParam<LayerCase> {};

TEST_P(LayerPlacementTest, AnchorsAndMargins) {
    const LayerCase& c = GetParam();
    const LayerPlacement got = layerPlacement(c.click, 480, 480, kOutput, c.lastEdge);
    // Fields are compared one by one with EXPECT, so a failure names the field and the rest are
    // still checked.
    EXPECT_EQ(got.top, c.expected.top);
    EXPECT_EQ(got.bottom, c.expected.bottom);
    EXPECT_EQ(got.left, c.expected.left);
    EXPECT_EQ(got.right, c.expected.right);
    EXPECT_EQ(got.marginTop, c.expected.marginTop);
    EXPECT_EQ(got.marginLeft, c.expected.marginLeft);
    EXPECT_EQ(got.edge, c.expected.edge);
}

INSTANTIATE_TEST_SUITE_P(Clicks, LayerPlacementTest, ::testing::ValuesIn(kLayerCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Here the room left over is negative (320 - 480 = -160), so the upper limit falls below the lower
// one. The margin must still come out as 0, not -160.
TEST(LayerPlacement, AnOutputSmallerThanThePopoverKeepsItsOrigin) {
    const LayerPlacement got = layerPlacement(ScreenPoint{100, 5}, 480, 480, {0, 0, 320, 240});
    EXPECT_EQ(got.marginLeft, 0);
}

TEST(DisplayChoice, LayerShellFirstThenXWaylandThenAPlainWindowThatSaysWhy) {
    struct Case {
        bool wayland, layerShell, x11;
        PopoverSurface surface;
        const char* backends;
        // The first two rows differ only in x11, showing that layer-shell wins whether or not X11
        // is there. A notice is expected only in the last row, where neither is available.
        bool notice;
    } const cases[] = {
        {true, true, true, PopoverSurface::LayerSurface, "wayland", false},
        {true, true, false, PopoverSurface::LayerSurface, "wayland", false},
        // GNOME's compositor: no layer-shell, XWayland places the window.
        {true, false, true, PopoverSurface::PlacedWindow, "x11,*", false},
        {false, false, true, PopoverSurface::PlacedWindow, "x11,*", false},
        {true, false, false, PopoverSurface::PlainWindow, "wayland", true},
    };
    for (const Case& c : cases) {
        const DisplayChoice choice = chooseDisplay(c.wayland, c.layerShell, c.x11);
        // The rows share one test body, so the trace tells which combination of flags failed.
        SCOPED_TRACE(std::string("wayland=") + (c.wayland ? "1" : "0") + " layer=" + (c.layerShell ? "1" : "0") +
                     " x11=" + (c.x11 ? "1" : "0"));
        EXPECT_EQ(choice.surface, c.surface);
        EXPECT_EQ(choice.backends, c.backends);
        EXPECT_EQ(choice.notice.has_value(), c.notice);
    }
}

} // namespace
} // namespace corvane::ui::gtk
