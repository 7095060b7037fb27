// The power tab on a fake engine: header, cluster cards, history and USB Power Delivery.
#include "UI/Views/PowerClusterCard.h"
#include "UI/Views/PowerSparklineView.h"
#include "UI/Views/PowerView.h"
#include "fakes/EngineOnFakes.h"

#include <gmock/gmock.h>

namespace corvane::ui {
namespace {

using testing::EngineOnFakes;
using testing::keyed;
using testing::showsText;
using testing::textsOf;
using testing::textStartingWith;

// Values on the fake platform have to be set before start() or before a tick, because the view
// shows what the engine has sampled and not the platform itself.
class PowerViewTest : public EngineOnFakes {
protected:
    Node render() { return powerView(*engine); }
};

TEST_F(PowerViewTest, AllZeroSampleShowsZeroWattsAndZeroMilliwattsOnEveryCluster) {
    // Pass-through has to be off for the sixth card to read "0.0 %"; when it is on, that card
    // shows 100 %.
    platform->battery.hardwareACPassThrough = false;
    start();
    const Node view = render();
    EXPECT_TRUE(showsText(view, "0.00 W"));
    const auto texts = textsOf(view);
    // One text for each of the five cluster cards. The count covers the whole view, so another
    // "0.0 mW" elsewhere on the tab would also break it.
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "0.0 mW"), 5);
    EXPECT_TRUE(showsText(view, "0.0 %"));
    // The tab only displays figures, so it holds neither buttons nor toggles.
    EXPECT_TRUE(findAll(view, NodeKind::button).empty());
    EXPECT_TRUE(findAll(view, NodeKind::toggle).empty());
}

TEST_F(PowerViewTest, ClusterCardsInGridOrderWithTheirUnitsAndTheTotalInTheHeader) {
    // The figures exercise the rounding to one decimal: 1234.56 becomes 1234.6, 10.04 becomes 10.0
    // and 0.05 becomes 0.1.
    platform->clusterPower = {.ecpuMilliwatts = 1234.56,
                              .pcpuMilliwatts = 2000,
                              .gpuMilliwatts = 10.04,
                              .aneMilliwatts = 0.05,
                              .dramMilliwatts = 755.4};
    platform->battery.hardwareACPassThrough = true;
    start();
    const Node view = render();
    const auto grids = findAll(view, NodeKind::grid);
    ASSERT_EQ(grids.size(), 1u);
    EXPECT_EQ(grids[0]->columns, 3u);
    EXPECT_EQ(grids[0]->rowSpacing, 10);
    std::vector<std::string> cards;
    // The cards are read in child order, which with three columns makes two rows of three. A
    // swapped pair therefore fails even though all the texts are present.
    for (const auto& card : grids[0]->children) cards.push_back(visibleText(card));
    EXPECT_THAT(cards, ::testing::ElementsAre("E-Cores 1234.6 mW", "P-Cores 2000.0 mW", "GPU 10.0 mW",
                                              "ANE (Neural) 0.1 mW", "DRAM / DCS 755.4 mW", "AC Bypass 100.0 %"));
    // (1234.56 + 2000 + 10.04 + 0.05 + 755.4) / 1000
    EXPECT_TRUE(showsText(view, "4.00 W"));
    EXPECT_TRUE(showsText(view, "SoC Silicon Draw"));
}

TEST(PowerClusterCardTest, ShowsIconTitleAndValueWithItsUnit) {
    const Node card = body(PowerClusterCard{"GPU", 12.345, "mW", "gamecontroller.fill", color(NamedColor::purple)});
    EXPECT_EQ(visibleText(card), "GPU 12.3 mW");
    const auto images = findAll(card, NodeKind::image);
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(images[0]->symbol, "gamecontroller.fill");
    EXPECT_EQ(images[0]->modifiers.foreground, color(NamedColor::purple));
    // The value and its unit are one text node, so they share the font and cannot be separated in
    // the layout.
    const Node* value = findByText(card, "12.3 mW", NodeKind::text);
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(value->modifiers.font, systemFont(13, FontWeight::semibold, FontDesign::monospaced));
}

// Total watts of the start-up sample, then of each tick.
struct HistoryCase {
    const char* name;
    // The first value is in place when the engine starts, and each later one comes with one tick.
    std::vector<double> watts;
    const char* peak;
    // True when the history has fewer than two values, which is too few for a line.
    bool collecting;
};

// Uses WithParamInterface because the fixture already brings the test base class; TestWithParam
// would add it a second time.
class PowerHistoryTest : public PowerViewTest, public ::testing::WithParamInterface<HistoryCase> {};

TEST_P(PowerHistoryTest, PeakTextAndSparklineFollowTheHistory) {
    const auto& param = GetParam();
    // Only one cluster gets power, so the total equals the case's figure: 3.25 W goes in as 3250
    // mW.
    platform->clusterPower = {.ecpuMilliwatts = param.watts.front() * 1000};
    start();
    // Starts at 1, as start() has already sampled the first value.
    for (std::size_t i = 1; i < param.watts.size(); ++i) {
        platform->clusterPower = {.ecpuMilliwatts = param.watts[i] * 1000};
        engine->refreshTick();
    }
    const Node view = render();
    const Node* peak = textStartingWith(view, "Peak: ");
    ASSERT_NE(peak, nullptr);
    EXPECT_EQ(peak->text, param.peak);
    EXPECT_EQ(showsText(view, "Collecting telemetry..."), param.collecting);
    // The collecting text and the line exclude each other: there is either no path or exactly one.
    EXPECT_EQ(findAll(view, NodeKind::path).size(), param.collecting ? 0u : 1u);
}

// 3.25 lies exactly halfway between two decimals and is printed as 3.2, while 7.96 rounds up to
// 8.0. With only negative values the peak is the largest of them, -0.5, and not zero.
INSTANTIATE_TEST_SUITE_P(Cases, PowerHistoryTest,
                         ::testing::Values(HistoryCase{"OneValue", {3.25}, "Peak: 3.2 W", true},
                                           HistoryCase{"PeakIsTheLargest", {1.0, 7.96, 2.0}, "Peak: 8.0 W", false},
                                           HistoryCase{"NegativeOnly", {-2.0, -0.5}, "Peak: -0.5 W", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Both the empty history and a single value count as too short. The points spread over the count
// minus one, which would be zero for a single value.
TEST(PowerSparklineViewTest, FewerThanTwoValuesShowTheCollectingText) {
    for (const auto& data : {std::vector<double>{}, std::vector<double>{4.0}}) {
        const Node sparkline = body(PowerSparklineView{data});
        EXPECT_EQ(visibleText(sparkline), "Collecting telemetry...");
        EXPECT_TRUE(findAll(sparkline, NodeKind::path).empty());
        EXPECT_TRUE(powerSparklinePoints(data).empty());
    }
}

TEST(PowerSparklineViewTest, LineIsStrokedInTheAccentColourAtOneAndAHalfPoints) {
    const Node sparkline = body(PowerSparklineView{{0.0, 1.0}});
    ASSERT_EQ(sparkline.kind, NodeKind::path);
    EXPECT_EQ(sparkline.lineWidth, 1.5);
    EXPECT_EQ(sparkline.modifiers.foreground, color(NamedColor::accent));
    // Points lie in a unit square whose y grows downwards: the value 0 sits at the bottom with y
    // 1, and the value 1 at the top with y 0.
    EXPECT_THAT(sparkline.points, ::testing::ElementsAre(Point{0, 1}, Point{1, 0}));
}

struct ScaleCase {
    const char* name;
    std::vector<double> data;
    std::vector<double> expectedY; // x is evenly spaced from 0 to 1
};

class PowerSparklineScaleTest : public ::testing::TestWithParam<ScaleCase> {};

// The height is one minus the value's share of the scale. For -2, 1, -0.5 the scale runs from -2
// to 1, so -0.5 lies 1.5 of 3 above the bottom and gives y 0.5. For a constant 0.3 the scale is 0
// to 1 and y is 0.7.
TEST_P(PowerSparklineScaleTest, PointsLieOnAScaleThatHoldsZeroAndAtLeastOneWatt) {
    const auto& param = GetParam();
    const auto points = powerSparklinePoints(param.data);
    ASSERT_EQ(points.size(), param.expectedY.size());
    for (std::size_t i = 0; i < points.size(); ++i) {
        // Dividing by the count minus one puts the first point at 0 and the last at 1. Every case
        // has at least two values, so the divisor is not zero.
        EXPECT_DOUBLE_EQ(points[i].x, static_cast<double>(i) / static_cast<double>(points.size() - 1)) << i;
        // Compared with a small tolerance, because values such as 0.3 have no exact binary form.
        EXPECT_NEAR(points[i].y, param.expectedY[i], 1e-12) << i;
        EXPECT_GE(points[i].y, 0.0);
        EXPECT_LE(points[i].y, 1.0);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, PowerSparklineScaleTest,
                         ::testing::Values(
                             // Range 1 W: a horizontal line 30 % above the bottom.
                             ScaleCase{"ConstantSmall", {0.3, 0.3, 0.3}, {0.7, 0.7, 0.7}},
                             // All 5 W: the scale is 0…5, the line runs along the top edge.
                             ScaleCase{"ConstantLarge", {5, 5}, {0, 0}},
                             // Negative values lower the baseline: -2…1.
                             ScaleCase{"Negative", {-2, 1, -0.5}, {1, 0, 0.5}},
                             ScaleCase{"Rising", {0, 5, 10}, {1, 0.5, 0}},
                             // All zero: the scale is 0…1 and the line lies on the bottom edge.
                             ScaleCase{"Zero", {0, 0}, {1, 1}}),
                         [](const auto& info) { return std::string(info.param.name); });

// The texts in the first list have to appear and those in the second must not, which is how a line
// hidden at zero is checked.
struct DeliveryCase {
    const char* name;
    USBPowerTelemetry usb;
    std::vector<std::string> shown;
    std::vector<std::string> absent;
    std::size_t portRows;
};

class PowerDeliveryTest : public PowerViewTest, public ::testing::WithParamInterface<DeliveryCase> {};

TEST_P(PowerDeliveryTest, TilesAndPortPanelShowTheUSBPowerFigures) {
    const auto& param = GetParam();
    platform->usbPower = param.usb;
    start();
    const Node view = render();
    for (const auto& text : param.shown) EXPECT_TRUE(showsText(view, text)) << text;
    for (const auto& text : param.absent) EXPECT_FALSE(showsText(view, text)) << text;
    std::size_t rows = 0;
    // A port's row is keyed by its port index, not by its place in the list, so the rows are
    // looked up by that number and added up.
    for (const auto& port : param.usb.perPortOut) rows += keyed(view, std::to_string(port.portIndex)).size();
    EXPECT_EQ(rows, param.portRows);
    // Port lines and rows go together: without ports no "Port #" text may remain.
    EXPECT_EQ(textStartingWith(view, "Port #") != nullptr, param.portRows > 0);
}

// Input is shown with different precision per figure: 61.456 W becomes "61.46 W", 20.04 V "20.0V"
// and 3.076 A "3.08A", while output power keeps three decimals. In the last case port 1 delivers
// 2520.2 mW, also given as 2.520 W, and port 2 has no VConn power, so that part of its line is
// left out.
INSTANTIATE_TEST_SUITE_P(
    Cases, PowerDeliveryTest,
    ::testing::Values(DeliveryCase{"NoPorts",
                                   {.powerInWatts = 0, .adapterRatingWatts = 0, .adapterDescription = "None"},
                                   {"0.00 W", "0.0V @ 0.00A", "0.000 W", "0 port(s) delivering", "0W", "None",
                                    "Charger Rating"},
                                   {},
                                   0},
                      DeliveryCase{"Charging",
                                   {.powerInWatts = 61.456,
                                    .adapterRatingWatts = 96,
                                    .voltageIn = 20.04,
                                    .currentInAmps = 3.076,
                                    .adapterDescription = "USB-C Power Adapter",
                                    .totalPowerOutWatts = 4.5},
                                   {"61.46 W", "20.0V @ 3.08A", "4.500 W", "96W", "USB-C Power Adapter"},
                                   {},
                                   0},
                      DeliveryCase{"TwoPorts",
                                   {.totalPowerOutWatts = 2.62,
                                    .perPortOut = {{.portIndex = 1,
                                                    .voltageVolts = 5.04,
                                                    .currentMilliAmps = 500.4,
                                                    .vconnPowerMilliwatts = 120,
                                                    .totalPowerMilliwatts = 2520.2},
                                                   {.portIndex = 2,
                                                    .voltageVolts = 5,
                                                    .currentMilliAmps = 20,
                                                    .vconnPowerMilliwatts = 0,
                                                    .totalPowerMilliwatts = 100}}},
                                   {"2 port(s) delivering", "Port #1:", "500 mA @ 5.0V", "+ VConn: 120 mW",
                                    "2520.2 mW (2.520 W)", "Port #2:", "20 mA @ 5.0V", "100.0 mW (0.100 W)"},
                                   {"+ VConn: 0 mW"},
                                   2}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PowerViewTest, ControlCharactersInTheAdapterNameAreShownAsReplacements) {
    // The name holds two control characters, a newline and an escape. Each becomes one U+FFFD,
    // written below as the bytes EF BF BD, and the printable "[31mred" after the escape stays as
    // plain text.
    platform->usbPower = {.adapterDescription = "Dock\n\x1b[31mred"};
    start();
    const Node view = render();
    const Node* adapter = findByText(view, "Dock\xEF\xBF\xBD\xEF\xBF\xBD[31mred", NodeKind::text);
    ASSERT_NE(adapter, nullptr);
    // The adapter name has to stay on one line, however long it is.
    EXPECT_TRUE(adapter->modifiers.singleLine);
}

} // namespace
} // namespace corvane::ui

namespace corvane::ui {
namespace {

TEST_F(PowerViewTest, HeaderNamesTheProfileInForceAndAnEstimatedDraw) {
    struct Case {
        PowerProfileState profile;
        bool estimated;
        std::vector<std::string> shown;
    };
    // A default profile state stands for a machine without power profiles. The source decides the
    // name in brackets, and the estimate mark depends on the power sample alone.
    const Case cases[] = {
        {{PowerProfileSource::daemon, "power-saver"},
         false,
         {"Power profile: power-saver (power-profiles-daemon)", "SoC Silicon Draw"}},
        {{PowerProfileSource::firmware, "performance"},
         true,
         {"Power profile: performance (platform profile)", "SoC Silicon Draw (estimated)"}},
        {{}, true, {"Power profile: none on this machine", "SoC Silicon Draw (estimated)"}},
    };
    for (const auto& c : cases) {
        platform->profile = c.profile;
        platform->clusterPower.isEstimated = c.estimated;
        // Called again for each case, so the engine takes in the changed platform values before
        // the view is built.
        start();
        const Node view = render();
        for (const auto& text : c.shown) EXPECT_TRUE(showsText(view, text)) << text;
        // The lookup compares whole texts, so the plain title is not found when "(estimated)"
        // follows it. This rules out showing both forms at once.
        EXPECT_EQ(showsText(view, "SoC Silicon Draw"), !c.estimated);
    }
}

} // namespace
} // namespace corvane::ui
