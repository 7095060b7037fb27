// The three widgets the tab views share: sparkline scale, card bar and sparkline choice, badge tints.
#include "UI/Views/DashboardMetricCard.h"
#include "UI/Views/MiniCardSparklineView.h"
#include "UI/Views/QuickStatusBadge.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

namespace corvane::ui {
namespace {

using ::testing::DoubleNear;

// One series and the points it must give. Points lie in a unit square whose y grows downward, so 1
// is the bottom edge and 0 the top.
struct SparklineCase {
    std::string name;
    std::vector<double> data;
    std::vector<Point> expected;
};

class SparklineScaleTest : public ::testing::TestWithParam<SparklineCase> {};

TEST_P(SparklineScaleTest, PointsLieOnAScaleThatSpansZeroToOne) {
    const auto points = MiniCardSparklineView{GetParam().data, color(NamedColor::orange)}.points();
    // The loop indexes the expected points by the drawn points' index, so a difference in count
    // has to end the test before it can read past the shorter list.
    ASSERT_EQ(points.size(), GetParam().expected.size());
    for (std::size_t i = 0; i < points.size(); ++i) {
        // A tolerance is needed because quotients such as 50.0 / 60.0 have no exact binary form,
        // and two ways of computing them may differ in the last bits.
        EXPECT_THAT(points[i].x, DoubleNear(GetParam().expected[i].x, 1e-12)) << "point " << i;
        EXPECT_THAT(points[i].y, DoubleNear(GetParam().expected[i].y, 1e-12)) << "point " << i;
    }
}

// The rows follow one rule. x is index / (count - 1), so three values land on 0, 0.5 and 1. y is 1
// - (value - low) / (high - low), where low is the smaller of 0 and the least value, and high the
// larger of 1 and the greatest. {50, 60} has low 0 and high 60, so 50 sits at about 0.167 and 60
// at 0; {-1, 1} spans -1 to 1.
INSTANTIATE_TEST_SUITE_P(
    Series, SparklineScaleTest,
    ::testing::Values(SparklineCase{"SmallValuesOnZeroToOne", {0.2, 0.4, 0.3}, {{0, 0.8}, {0.5, 0.6}, {1, 0.7}}},
                      SparklineCase{"LargeValuesFromZero", {50, 60}, {{0, 1 - 50.0 / 60.0}, {1, 0}}},
                      SparklineCase{"ConstantSeriesIsFlat", {0.5, 0.5, 0.5}, {{0, 0.5}, {0.5, 0.5}, {1, 0.5}}},
                      SparklineCase{"ZerosHugTheBottom", {0, 0}, {{0, 1}, {1, 1}}},
                      SparklineCase{"NegativeValuesLowerTheBaseline", {-1, 1}, {{0, 1}, {1, 0}}},
                      SparklineCase{"NotANumberPlotsAsZero", {std::nan(""), 1}, {{0, 1}, {1, 0}}},
                      SparklineCase{"OneValueDrawsNothing", {42}, {}}, SparklineCase{"NoValueDrawsNothing", {}, {}}),
    [](const auto& info) { return info.param.name; });

TEST(SparklineTest, BodyIsOneStrokedPathInItsColour) {
    const Node node = MiniCardSparklineView{{1, 2, 3}, color(NamedColor::purple)}.body();
    EXPECT_EQ(node.kind, NodeKind::path);
    EXPECT_EQ(node.points.size(), 3u);
    EXPECT_EQ(node.lineWidth, 1.5);
    EXPECT_EQ(node.modifiers.foreground, color(NamedColor::purple));
}

// Builds a card in which the ratio and the sparkline vary. The icon is orange and the bar blue on
// purpose: barFill() finds the bar by its colour, so sharing one colour would blur the two.
DashboardMetricCard card(double barRatio, std::optional<std::vector<double>> sparkline = std::nullopt) {
    // Designated initialisers must follow the order in which the struct declares its members, so
    // reordering the fields there breaks this return.
    return {.title = "CPU Activity",
            .mainValue = "12.5%",
            .subtitle = "10 Cores (6E + 4P)",
            .icon = "cpu",
            .iconColor = color(NamedColor::orange),
            .barRatio = barRatio,
            .barColor = color(NamedColor::blue),
            .sparklineData = std::move(sparkline)};
}

// The filled part of a card's bar: the shape in the bar's colour.
const Node* barFill(const Node& tree) {
    // The result points into the given tree, which has to outlive it; callers therefore keep the
    // tree in a local variable. A sparkline in the same blue is not mistaken for the bar, since it
    // is a path and not a shape.
    for (const Node* node : findAll(tree, NodeKind::shape)) {
        if (node->modifiers.foreground == color(NamedColor::blue)) return node;
    }
    return nullptr;
}

struct BarCase {
    double ratio;
    double filled;
};

class MetricCardBarTest : public ::testing::TestWithParam<BarCase> {};

TEST_P(MetricCardBarTest, BarFillsItsRatioHeldWithinTheTrack) {
    const DashboardMetricCard metric = card(GetParam().ratio);
    // Exact comparison works here because a ratio already in range is expected back unchanged, and
    // one outside it becomes exactly 0 or 1.
    EXPECT_EQ(metric.filledFraction(), GetParam().filled);
    const Node tree = metric.body();
    const Node* fill = barFill(tree);
    ASSERT_NE(fill, nullptr);
    EXPECT_EQ(fill->widthFraction, GetParam().filled);
    EXPECT_EQ(fill->modifiers.cornerRadius, 2);
}

// 1.7 is cut to 1.0 and -0.2 raised to 0.0, while both ends of the range stay as they are. The NaN
// row needs its own handling in the card: NaN fails each ordering comparison, so a plain clamp
// would let it through to the layout.
INSTANTIATE_TEST_SUITE_P(Ratios, MetricCardBarTest,
                         ::testing::Values(BarCase{1.7, 1.0}, BarCase{-0.2, 0.0}, BarCase{0.35, 0.35},
                                           BarCase{1.0, 1.0}, BarCase{0.0, 0.0}, BarCase{std::nan(""), 0.0}));

TEST(MetricCardTest, SparklineNeedsTwoValuesElseTheBarShows) {
    struct Row {
        std::optional<std::vector<double>> data;
        bool sparkline;
    };
    // No data, an empty list and a single value all fall back to the bar, since a line needs two
    // points. The bar ratio is 0.5 in each row, so a missing bar can only come from the sparkline
    // taking its place.
    for (const Row& row : {Row{std::nullopt, false}, Row{std::vector<double>{}, false},
                           Row{std::vector<double>{5.0}, false}, Row{std::vector<double>{5.0, 7.0}, true}}) {
        const DashboardMetricCard metric = card(0.5, row.data);
        EXPECT_EQ(metric.showsSparkline(), row.sparkline);
        const Node tree = metric.body();
        const auto paths = findAll(tree, NodeKind::path);
        EXPECT_EQ(paths.size(), row.sparkline ? 1u : 0u);
        // Bar and sparkline exclude each other: exactly one of them is in the tree.
        EXPECT_EQ(barFill(tree) != nullptr, !row.sparkline);
        if (row.sparkline) {
            EXPECT_EQ(paths.front()->modifiers.foreground, color(NamedColor::blue));
            // Reading through an empty optional is undefined, so the frame must be known to exist
            // before its height is read.
            ASSERT_TRUE(paths.front()->modifiers.frame.has_value());
            EXPECT_EQ(paths.front()->modifiers.frame->height, 14.0);
            EXPECT_TRUE(paths.front()->modifiers.frame->fillsWidth);
        }
    }
}

TEST(MetricCardTest, ShowsItsTextsInTheirStylesOnAPanel) {
    const Node tree = card(0.5).body();
    // The visible text is joined with spaces in tree order, so this pins the order of title, value
    // and subtitle as well as their wording.
    EXPECT_EQ(visibleText(tree), "CPU Activity 12.5% 10 Cores (6E + 4P)");
    const Node* value = findByText(tree, "12.5%", NodeKind::text);
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(value->modifiers.font, systemFont(18, FontWeight::bold, FontDesign::rounded));
    const Node* title = findByText(tree, "CPU Activity", NodeKind::text);
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->modifiers.font, textStyle(TextStyleKind::caption2));
    EXPECT_EQ(title->modifiers.foreground, color(NamedColor::secondary));
    const auto images = findAll(tree, NodeKind::image);
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(images.front()->symbol, "cpu");
    EXPECT_EQ(images.front()->modifiers.foreground, color(NamedColor::orange));
    EXPECT_EQ(tree.modifiers.padding, (EdgeInsets{8, 8, 8, 8}));
    EXPECT_EQ(tree.modifiers.background, color(NamedColor::controlBackground));
    EXPECT_EQ(tree.modifiers.cornerRadius, 6);
}

// The active state colours the icon and the value and leaves the label alone, so both rows check
// the label against the same colour.
TEST(QuickStatusBadgeTest, ActiveBadgeIsTintedAndInactiveIsSecondary) {
    struct Row {
        bool active;
        NamedColor icon;
        NamedColor value;
    };
    for (const Row& row : {Row{true, NamedColor::accent, NamedColor::primary},
                           Row{false, NamedColor::secondary, NamedColor::secondary}}) {
        const Node tree = QuickStatusBadge{"EDR Clamp", "500-Nit", row.active, "sun.max.fill"}.body();
        EXPECT_EQ(visibleText(tree), "EDR Clamp 500-Nit");
        const auto images = findAll(tree, NodeKind::image);
        ASSERT_EQ(images.size(), 1u);
        EXPECT_EQ(images.front()->symbol, "sun.max.fill");
        EXPECT_EQ(images.front()->modifiers.foreground, color(row.icon));
        const Node* value = findByText(tree, "500-Nit", NodeKind::text);
        ASSERT_NE(value, nullptr);
        EXPECT_EQ(value->modifiers.foreground, color(row.value));
        EXPECT_EQ(findByText(tree, "EDR Clamp", NodeKind::text)->modifiers.foreground, color(NamedColor::secondary));
        ASSERT_TRUE(tree.modifiers.frame.has_value());
        EXPECT_TRUE(tree.modifiers.frame->fillsWidth);
    }
}

} // namespace
} // namespace corvane::ui
