// The memory tab on a fake engine: RAM allocation, swap and purge, SSD wear and the leak card.
#include "UI/Views/LegendItem.h"
#include "UI/Views/MemoryNANDView.h"
#include "fakes/EngineOnFakes.h"

#include <gmock/gmock.h>

namespace corvane::ui {
namespace {

using ::testing::ElementsAre;
using testing::EngineOnFakes;
using testing::keyed;
using testing::showsText;
using testing::textsOf;

constexpr std::uint64_t kGiB = 1ULL << 30;

class MemoryNANDViewTest : public EngineOnFakes {
protected:
    // Builds a new tree from the engine's present state. The find helpers return pointers into
    // that tree, so a test keeps the Node in a local for as long as it uses them.
    Node render() { return memoryNANDView(*engine); }
};

TEST_F(MemoryNANDViewTest, HeaderAndCardTitles) {
    start();
    const Node view = render();
    for (const char* shown : {"App Memory, Swap & NAND Wear", "proc_pid_rusage & vm_stat",
                              "Tracking true dirty+compressed physical footprint and SSD lifetime TBW.",
                              "RAM Allocation", "Swap Space", "SSD NAND Wear Monitor", "kIOBlockStorageDriver",
                              "Lifetime TBW", "Current Write Speed", "Projected Daily Wear"}) {
        EXPECT_TRUE(showsText(view, shown)) << shown;
    }
    EXPECT_EQ(findAll(view, NodeKind::scrollArea).size(), 1u);
}

struct RamCase {
    // Becomes the suffix of the test's name, so it may hold only letters, digits and underscores
    // and must be unique within the suite.
    const char* name;
    SystemMemoryTelemetry memory;
    const char* used;
    // A case may list fewer than four, because the test only looks for each listed text somewhere
    // in the view; equal figures need one entry.
    std::vector<std::string> legend; // wired, active, compressed, free
    std::array<double, 4> shares;
    const char* swap;
};

// WithParamInterface adds just the parameter. The fixture already derives from ::testing::Test,
// and TestWithParam would bring in a second Test base and make the class ambiguous.
class RamCardTest : public MemoryNANDViewTest, public ::testing::WithParamInterface<RamCase> {};

TEST_P(RamCardTest, UsedPercentLegendBarAndSwap) {
    const auto& param = GetParam();
    // Set before start(), since nothing here refreshes the engine between start() and render().
    platform->systemMemory = param.memory;
    start();
    const Node view = render();
    EXPECT_TRUE(showsText(view, param.used)) << param.used;
    for (const auto& figure : param.legend) EXPECT_TRUE(showsText(view, figure)) << figure;
    EXPECT_TRUE(showsText(view, param.swap)) << param.swap;
    // Computed straight from the telemetry, so a wrong share can be told apart from a share that
    // is right but drawn wrongly.
    const auto shares = allocationBarShares(param.memory);
    for (std::size_t i = 0; i < shares.size(); ++i) EXPECT_NEAR(shares[i], param.shares[i], 1e-12) << i;
    // The bar's four segments carry those shares, left to right.
    const auto shapes = findAll(view, NodeKind::shape);
    std::vector<const Node*> drawn;
    for (const Node* shape : shapes) {
        if (shape->shapeKind == ShapeKind::barSegment) drawn.push_back(shape);
    }
    // Fatal, because the loop below indexes drawn[0] to drawn[3].
    ASSERT_EQ(drawn.size(), 4u);
    // Each starts where the ones before it end, 2 points further per gap.
    double start = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_NEAR(drawn[i]->widthFraction, std::min(param.shares[i], 1.0), 1e-12) << i;
        // Only the compared value is capped, not the running sum. In UsedAboveTotal the sums 0,
        // 0.75, 1.5, 1.5 are expected as starts 0, 0.75, 1, 1, so what lies past the end is held
        // at the bar's right edge.
        EXPECT_NEAR(drawn[i]->startFraction, std::min(start, 1.0), 1e-12) << i;
        EXPECT_EQ(drawn[i]->startOffset, 2.0 * static_cast<double>(i)) << i;
        EXPECT_EQ(drawn[i]->modifiers.cornerRadius, 6) << "the bar's outline clips each segment";
        start += param.shares[i];
    }
}

// AllZero has no total to divide by, and the free share is expected to fill the bar. In
// SixteenGiBQuarterWired used is active + wired + compressed, (2 + 4 + 1) / 16 = 43.75%, shown as
// 43.8, while 1.25 GB of swap shows as 1.2: exact ties round to the even digit. UsedAboveTotal has
// 6 of 4 GiB in use, so the percentage stops at 100 although the two shares add up to 1.5.
INSTANTIATE_TEST_SUITE_P(
    Cases, RamCardTest,
    ::testing::Values(RamCase{"AllZero", {}, "0.0% Used", {"0.0G"}, {0, 0, 0, 1}, "0.0 GB / 0.0 GB"},
                      RamCase{"SixteenGiBQuarterWired",
                              {.totalRAMBytes = 16 * kGiB,
                               .activeBytes = 2 * kGiB,
                               .wiredBytes = 4 * kGiB,
                               .compressedBytes = kGiB,
                               .freeBytes = 9 * kGiB,
                               .swapTotalBytes = 2'000'000'000,
                               .swapUsedBytes = 1'250'000'000},
                              "43.8% Used",
                              {"4.3G", "2.1G", "1.1G", "9.7G"},
                              {0.25, 0.125, 0.0625, 0.5625},
                              "1.2 GB / 2.0 GB"},
                      RamCase{"UsedAboveTotal",
                              {.totalRAMBytes = 4 * kGiB, .activeBytes = 3 * kGiB, .wiredBytes = 3 * kGiB},
                              "100.0% Used",
                              {"3.2G"},
                              {0.75, 0.75, 0, 0},
                              "0.0 GB / 0.0 GB"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MemoryNANDViewTest, LegendInItsOrderAndColours) {
    platform->systemMemory = {.totalRAMBytes = 8 * kGiB};
    start();
    std::vector<std::string> titles;
    std::vector<Color> dots;
    const Node view = render();
    for (const Node* shape : findAll(view, NodeKind::shape)) {
        // The shape kind keeps the bar's segments out. Each circle must have a foreground, as the
        // optional is dereferenced unchecked.
        if (shape->shapeKind == ShapeKind::circle) dots.push_back(*shape->modifiers.foreground);
    }
    for (const char* title : {"Wired", "Active", "Compressed", "Free"}) EXPECT_TRUE(showsText(view, title)) << title;
    // Matches order and count, so a fifth circle anywhere in the view would fail here too.
    EXPECT_THAT(dots, ElementsAre(color(NamedColor::red), color(NamedColor::orange), color(NamedColor::purple),
                                  color(NamedColor::grey)));
}

TEST(LegendItemTest, DotTitleAndDecimalGigabytes) {
    // Just under 1.55 decimal gigabytes, so it rounds down to 1.5G; divided by 2^30 it would be
    // about 1.44 and show 1.4G.
    const Node item = body(LegendItem{color(NamedColor::purple), "Compressed", 1'549'999'999});
    EXPECT_THAT(textsOf(item), ElementsAre("Compressed", "1.5G"));
    const auto dot = findAll(item, NodeKind::shape);
    ASSERT_EQ(dot.size(), 1u);
    EXPECT_EQ(dot[0]->shapeKind, ShapeKind::circle);
    EXPECT_EQ(dot[0]->modifiers.frame, (Frame{.width = 8, .height = 8}));
}

struct NandCase {
    const char* name;
    NANDWearTelemetry nand;
    const char* written;
    const char* speed;
    NamedColor speedColor;
    const char* daily;
};

class NandCardTest : public MemoryNANDViewTest, public ::testing::WithParamInterface<NandCase> {};

TEST_P(NandCardTest, FiguresAndTheSpeedColour) {
    const auto& param = GetParam();
    platform->nandWear = param.nand;
    start();
    const Node view = render();
    EXPECT_TRUE(showsText(view, param.written));
    EXPECT_TRUE(showsText(view, param.daily));
    // The node itself is needed here, not just its presence, because the colour sits in its
    // modifiers.
    const Node* speed = findByText(view, param.speed, NodeKind::text);
    ASSERT_NE(speed, nullptr) << param.speed;
    EXPECT_EQ(speed->modifiers.foreground, color(param.speedColor));
}

// Speed counts 1048576 bytes to the MB, but the daily figure is decimal: 52,428,800 bytes/s *
// 86,400 s / 10^9 = 4529.8 GB. Orange starts strictly above 50 MB/s and is decided on the raw
// rate: one byte per second more still prints 50.00 but changes the colour. 500,000,000 bytes are
// 0.0005 TB, shown as 0.001.
INSTANTIATE_TEST_SUITE_P(
    Cases, NandCardTest,
    ::testing::Values(NandCase{"Idle", {}, "0.000 TB", "0.00 MB/s", NamedColor::primary, "0.0 GB/day"},
                      NandCase{"ExactlyFiftyIsNotFast",
                               {.cumulativeBytesWritten = 12'345'678'901'234, .writeRateBytesPerSec = 50.0 * 1048576},
                               "12.346 TB",
                               "50.00 MB/s",
                               NamedColor::primary,
                               "4529.8 GB/day"},
                      NandCase{"AboveFiftyIsOrange",
                               {.cumulativeBytesWritten = 500'000'000, .writeRateBytesPerSec = 50.0 * 1048576 + 1},
                               "0.001 TB",
                               "50.00 MB/s",
                               NamedColor::orange,
                               "4529.8 GB/day"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MemoryNANDViewTest, PurgeSaysWhatItFreedThenRefreshes) {
    start();
    const Node view = render();
    const Node* purge = findByText(view, "Purge RAM Caches", NodeKind::button);
    ASSERT_NE(purge, nullptr);
    purge->onPress();
    const auto calls = platform->calls();
    ASSERT_FALSE(calls.empty());
    // The purge has to be the first call logged, so the sampling checked next comes after it and
    // reads memory as the purge left it.
    EXPECT_EQ(calls.front(), "purgeInactiveRAM");
    EXPECT_EQ(platform->callsNamed("sampleProcessFootprints").size(), 1u);
    EXPECT_EQ(engine->statusMessage(), "Done. Freed 100 MB of page cache (cached 300 MB -> 200 MB).");
}

TEST_F(MemoryNANDViewTest, NoLeakAlertsNoLeakCard) {
    start();
    const Node view = render();
    EXPECT_FALSE(showsText(view, "Memory Leak Watchdog Alerts"));
    EXPECT_EQ(findByText(view, "Throttle to E-Core", NodeKind::button), nullptr);
}

TEST_F(MemoryNANDViewTest, EachAlertIsARowWhoseButtonPinsOnlyItsPid) {
    // The growths test rounding to one decimal: 12.34 becomes 12.3 and 0.05 becomes 0.1.
    platform->leaks = {{.pid = 501, .growthMB = 12.34}, {.pid = 77, .growthMB = 0.05}};
    start();
    const Node view = render();
    EXPECT_TRUE(showsText(view, "Memory Leak Watchdog Alerts"));
    // Rows are keyed by the pid as text. The size checks are fatal because the lines below take
    // element [0].
    ASSERT_EQ(keyed(view, "501").size(), 1u);
    ASSERT_EQ(keyed(view, "77").size(), 1u);
    EXPECT_THAT(textsOf(*keyed(view, "501")[0]), ElementsAre("PID 501", "monotonically grew by +12.3 MB"));
    EXPECT_THAT(textsOf(*keyed(view, "77")[0]), ElementsAre("PID 77", "monotonically grew by +0.1 MB"));

    // Both rows carry the same button label, so the search starts from the row of pid 77. Using
    // the second row shows that a button acts on its own pid and not on the first alert's.
    const Node* throttle = findByText(*keyed(view, "77")[0], "Throttle to E-Core", NodeKind::button);
    ASSERT_NE(throttle, nullptr);
    throttle->onPress();
    EXPECT_THAT(platform->callsNamed("pinToECores"), ElementsAre("pinToECores(77)"));
    // Pinning comes before the refresh, whose single leak detection is checked next.
    EXPECT_EQ(platform->calls().front(), "pinToECores(77)");
    EXPECT_EQ(platform->callsNamed("detectMemoryLeaks").size(), 1u);
    // The alert stays until leak detection drops it.
    EXPECT_EQ(keyed(render(), "77").size(), 1u);
}

} // namespace
} // namespace corvane::ui
