// What the dashboard derives from the engine: health line, subtitle, the four cards and the badges.
#include "UI/Views/DashboardValues.h"
#include "fakes/ViewEngineFixture.h"

#include <gtest/gtest.h>

#include <functional>

namespace corvane {
namespace {

using testing::FakePlatformEngines;
using testing::ViewEngineFixture;
using ui::NamedColor;

// setUp edits the fakes before the test asks for the engine, and the title and colour are compared
// together as one value.
struct HealthCase {
    std::string name;
    std::function<void(FakePlatformEngines&)> setUp;
    ui::DashboardHealth expected;
};

class DashboardHealthTest : public ::testing::TestWithParam<HealthCase>, protected ViewEngineFixture {};

TEST_P(DashboardHealthTest, FirstHoldingRowNamesTheState) {
    GetParam().setUp(*platform);
    EXPECT_EQ(ui::dashboardHealth(engine()), GetParam().expected);
}

// With a total of 1000 bytes, the used bytes read directly as tenths of a percent: 851 is 85.1%.
void memoryAt(FakePlatformEngines& f, std::uint64_t usedPerMille) {
    f.systemMemory = {.totalRAMBytes = 1000, .activeBytes = usedPerMille};
}

// The rows fix both the limits and the precedence: heat first, then memory, then leaks, else
// healthy. Both limits are strict: 35 degrees and 85.0% still pass, 36 degrees and 85.1% do not.
// Without a total there is no ratio to test, so 900 used bytes alone raise nothing. The last
// argument turns each name into the test's suffix, so names must be unique and hold just letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Rows, DashboardHealthTest,
    ::testing::Values(
        HealthCase{"Healthy", [](auto&) {}, {"System Healthy & Optimized", NamedColor::green}},
        HealthCase{"HotAndFull",
                   [](auto& f) {
                       // Either value would raise its own line; setting both shows that heat wins
                       // over memory.
                       f.battery.batteryTemperatureCelsius = 36;
                       memoryAt(f, 900);
                   },
                   {"Thermal Protection Active", NamedColor::red}},
        HealthCase{"Exactly35AndFull",
                   [](auto& f) {
                       // Exactly 35 must not count as hot, so the full memory behind it becomes
                       // visible.
                       f.battery.batteryTemperatureCelsius = 35;
                       memoryAt(f, 900);
                   },
                   {"High RAM Pressure", NamedColor::orange}},
        HealthCase{"ThermalPauseAloneIsIgnored",
                   [](auto& f) { f.battery.thermalChargePauseActive = true; },
                   {"System Healthy & Optimized", NamedColor::green}},
        HealthCase{
            "MemoryExactly85", [](auto& f) { memoryAt(f, 850); }, {"System Healthy & Optimized", NamedColor::green}},
        HealthCase{"MemoryAbove85", [](auto& f) { memoryAt(f, 851); }, {"High RAM Pressure", NamedColor::orange}},
        HealthCase{"NoTotalSkipsTheMemoryTest",
                   [](auto& f) { f.systemMemory = {.activeBytes = 900}; },
                   {"System Healthy & Optimized", NamedColor::green}},
        HealthCase{"MemoryOutranksLeaks",
                   [](auto& f) {
                       // The same leak raises its own line in the last row, so its absence from
                       // the result here is down to precedence.
                       memoryAt(f, 900);
                       f.leaks = {{.pid = 4, .growthMB = 120}};
                   },
                   {"High RAM Pressure", NamedColor::orange}},
        HealthCase{"Leak",
                   [](auto& f) { f.leaks = {{.pid = 4, .growthMB = 120}}; },
                   {"Memory Leak Detected", NamedColor::yellow}}),
    [](const auto& info) { return info.param.name; });

class DashboardValuesTest : public ::testing::Test, protected ViewEngineFixture {};

// The temperature is rounded to one decimal, so 41.26 shows as 41.3. A process counts as pinned by
// isBackgroundQoS alone: pids 1 and 3 make 2, while pid 2, suspended and with a duty cycle, is
// left out.
TEST_F(DashboardValuesTest, SubtitleNamesPresetTemperatureAndPinnedProcesses) {
    EXPECT_EQ(ui::systemStatusSubtitle(engine()), "Balanced Profile \u2022 Temp: 30.0\u00B0C \u2022 0 Pinned Task(s)");

    platform->battery.batteryTemperatureCelsius = 41.26;
    platform->processes = {{.pid = 1, .isBackgroundQoS = true},
                           {.pid = 2, .isSuspended = true, .pwmDutyCycle = 40},
                           {.pid = 3, .isBackgroundQoS = true}};
    engine().applyPreset(CorvanePreset::lowLatencyGaming);
    EXPECT_EQ(ui::systemStatusSubtitle(engine()),
              "Low Latency Shield Profile \u2022 Temp: 41.3\u00B0C \u2022 2 Pinned Task(s)");
}

// The battery's reading wins while it is marked as measured, even over a hotter sensor: 30.0 is
// shown and not 52.0. With neither source, the temperature part goes together with its separator,
// so no empty "Temp:" is left behind.
TEST_F(DashboardValuesTest, SubtitleTemperatureIsTheBatterysElseTheHottestSensorsElseNone) {
    platform->hottest = 52.0;
    EXPECT_EQ(ui::systemStatusSubtitle(engine()), "Balanced Profile \u2022 Temp: 30.0\u00B0C \u2022 0 Pinned Task(s)");
    // 28.5 is a plausible number but marked as not measured, so it must give way to the sensor's
    // 52.0.
    platform->battery = {.batteryTemperatureCelsius = 28.5, .isTemperatureMeasured = false};
    engine().refreshAll();
    EXPECT_EQ(ui::systemStatusSubtitle(engine()), "Balanced Profile \u2022 Temp: 52.0\u00B0C \u2022 0 Pinned Task(s)");
    platform->hottest.reset();
    engine().refreshAll();
    EXPECT_EQ(ui::systemStatusSubtitle(engine()), "Balanced Profile \u2022 0 Pinned Task(s)");
}

// The fake still carries 100% and 40 degrees, and 40 would raise the thermal line if a battery
// were present. The absence flag has to be tested before those numbers are used, or a desktop
// machine would show a full, overheated battery. The charge limit itself is still named, with a
// note on where it applies.
TEST_F(DashboardValuesTest, NoBatteryShowsNoCardValueNoThermalAlarmAndWhereTheLimitApplies) {
    platform->battery = {.chargePercent = 100, .batteryTemperatureCelsius = 40, .isBatteryPresent = false};
    const auto cards = ui::dashboardMetricCards(engine());
    ASSERT_EQ(cards.size(), 4u);
    EXPECT_EQ(cards[3].mainValue, "None");
    EXPECT_EQ(cards[3].subtitle, "No battery");
    EXPECT_EQ(cards[3].barRatio, 0);
    EXPECT_EQ(ui::dashboardHealth(engine()).title, "System Healthy & Optimized");
    EXPECT_EQ(ui::chargeLimitSummary(engine()), "80% Limit (applies to a battery with a charge threshold)");
}

// The clusters' milliwatts are shown as watts with one decimal: -2500 becomes "-2.5 W" and 150000
// becomes "150.0 W". An odd reading stays visible as it is and is not pulled into a range.
TEST_F(DashboardValuesTest, TotalDrawIsUnclamped) {
    EXPECT_EQ(ui::totalSystemDraw(engine()), "1.5 W");
    platform->clusterPower = {.gpuMilliwatts = -2500};
    EXPECT_EQ(ui::totalSystemDraw(engine()), "-2.5 W");
    platform->clusterPower = {.pcpuMilliwatts = 150000};
    EXPECT_EQ(ui::totalSystemDraw(engine()), "150.0 W");
}

// mainValue and subtitle are the printed texts, while `filled` is the bar after it has been held
// between 0 and 1, so the two can disagree: a charge of 150 prints "150%" over a bar of 1. The
// tint is expected on both the icon and the bar.
struct CardCase {
    std::string name;
    std::function<void(FakePlatformEngines&)> setUp;
    std::size_t card; // grid position
    std::string mainValue;
    std::string subtitle;
    std::string icon;
    NamedColor tint;
    double filled;
};

class DashboardCardTest : public ::testing::TestWithParam<CardCase>, protected ViewEngineFixture {};

TEST_P(DashboardCardTest, CardShowsItsValuesAndBar) {
    const CardCase& row = GetParam();
    row.setUp(*platform);
    const auto cards = ui::dashboardMetricCards(engine());
    // Stops the test here if the count is wrong, because the row's grid position is used as an
    // index next.
    ASSERT_EQ(cards.size(), 4u);
    const auto& card = cards[row.card];
    EXPECT_EQ(card.mainValue, row.mainValue);
    EXPECT_EQ(card.subtitle, row.subtitle);
    EXPECT_EQ(card.icon, row.icon);
    EXPECT_EQ(card.iconColor, ui::color(row.tint));
    EXPECT_EQ(card.barColor, ui::color(row.tint));
    // The fraction comes out of a division, so it is compared with a tolerance of a few rounding
    // steps and not bit for bit.
    EXPECT_DOUBLE_EQ(card.filledFraction(), row.filled);
}

// A double, because the write rates built from it are floating point and one of them is negative.
constexpr double kMiB = 1048576.0;

// The memory bar and its text share one capped ratio: 4000 used of 1000 gives 1 and "100.0%", and
// no total gives 0. The SSD bar is full at 50 MiB per second, so 25 fills half, 100 stays at 1 and
// a negative rate gives 0, while the text keeps the real rate. For the battery, AC bypass is
// tested before charging; both use the bolt icon in green, and the other states use the plain
// battery in teal.
INSTANTIATE_TEST_SUITE_P(
    Cards, DashboardCardTest,
    ::testing::Values(
        CardCase{"CpuBeforeAnyMeasurement", [](auto&) {}, 0, "5.0%", "", "cpu", NamedColor::orange, 0.05},
        CardCase{"Memory",
                 [](auto& f) {
                     // Active and wired bytes add up to 625 of 1000, hence 62.5%. Swap is counted
                     // in decimal gigabytes: 2.45 shows as 2.5G, where binary ones would give
                     // 2.3G.
                     f.systemMemory = {
                         .totalRAMBytes = 1000, .activeBytes = 400, .wiredBytes = 225, .swapUsedBytes = 2'450'000'000};
                 },
                 1, "62.5%", "Swap: 2.5G", "memorychip", NamedColor::purple, 0.625},
        CardCase{"MemoryWithoutTotal", [](auto& f) { f.systemMemory = {.activeBytes = 400}; }, 1, "0.0%", "Swap: 0.0G",
                 "memorychip", NamedColor::purple, 0},
        CardCase{"MemoryAboveTotal", [](auto& f) { f.systemMemory = {.totalRAMBytes = 1000, .activeBytes = 4000}; }, 1,
                 "100.0%", "Swap: 0.0G", "memorychip", NamedColor::purple, 1},
        CardCase{"Ssd",
                 [](auto& f) {
                     // Bytes written are divided by 10^12, so 1.234 shows as 1.23 TBW, while the
                     // rate is divided by 1048576 although its label says MB/s.
                     f.nandWear = {.cumulativeBytesWritten = 1'234'000'000'000, .writeRateBytesPerSec = 25 * kMiB};
                 },
                 2, "1.23 TBW", "Write: 25.0 MB/s", "internaldrive", NamedColor::blue, 0.5},
        CardCase{"SsdRatioCappedAtOne", [](auto& f) { f.nandWear = {.writeRateBytesPerSec = 100 * kMiB}; }, 2,
                 "0.00 TBW", "Write: 100.0 MB/s", "internaldrive", NamedColor::blue, 1},
        CardCase{"SsdFullAt50MiB", [](auto& f) { f.nandWear = {.writeRateBytesPerSec = 50 * kMiB}; }, 2, "0.00 TBW",
                 "Write: 50.0 MB/s", "internaldrive", NamedColor::blue, 1},
        CardCase{"SsdNegativeRateIsEmpty", [](auto& f) { f.nandWear = {.writeRateBytesPerSec = -kMiB}; }, 2, "0.00 TBW",
                 "Write: -1.0 MB/s", "internaldrive", NamedColor::blue, 0},
        CardCase{"BatteryOnBattery", [](auto& f) { f.battery = {.chargePercent = 64}; }, 3, "64%", "On Battery",
                 "battery.75", NamedColor::teal, 0.64},
        CardCase{"BatteryCharging",
                 [](auto& f) { f.battery = {.isPluggedIn = true, .isCharging = true, .chargePercent = 30}; }, 3, "30%",
                 "Charging", "bolt.batteryblock.fill", NamedColor::green, 0.3},
        CardCase{"BatteryBypassOutranksCharging",
                 [](auto& f) {
                     // Charging and bypass are both on, so the subtitle shows which of the two is
                     // tested first.
                     f.battery = {
                         .isPluggedIn = true, .isCharging = true, .chargePercent = 80, .hardwareACPassThrough = true};
                 },
                 3, "80%", "AC Bypass Active", "bolt.batteryblock.fill", NamedColor::green, 0.8},
        CardCase{"BatteryAboveAHundred", [](auto& f) { f.battery = {.isPluggedIn = true, .chargePercent = 150}; }, 3,
                 "150%", "On Battery", "battery.75", NamedColor::teal, 1},
        CardCase{"BatteryNegative", [](auto& f) { f.battery = {.isPluggedIn = true, .chargePercent = -5}; }, 3, "-5%",
                 "On Battery", "battery.75", NamedColor::teal, 0}),
    [](const auto& info) { return info.param.name; });

TEST_F(DashboardValuesTest, CardsAreInGridOrderAndOnlyCpuAndMemoryCarryHistories) {
    // Between two neighbouring samples, user and idle ticks both grow by one, which gives the
    // engine a valid difference to compute a load from.
    for (std::uint64_t i = 0; i < 4; ++i)
        platform->tickSequence.push_back(std::vector<ProcessorTicks>{{.user = i, .idle = i}});
    // Kept as a reference so that the later checks look at this same engine after its timer has
    // run.
    CorvaneEngine& started = engine();
    const auto cards = ui::dashboardMetricCards(started);
    ASSERT_EQ(cards.size(), 4u);
    EXPECT_EQ(cards[0].title, "CPU Activity");
    EXPECT_EQ(cards[1].title, "RAM & Swap");
    EXPECT_EQ(cards[2].title, "SSD NAND Wear");
    EXPECT_EQ(cards[3].title, "Battery & Power");
    // One sample after start-up: the bars show.
    EXPECT_FALSE(cards[0].showsSparkline());
    // CPU and memory are asked whether the line is drawn, since a history may exist but be too
    // short. The SSD and battery cards are checked below for carrying no history at all.
    EXPECT_FALSE(cards[1].showsSparkline());
    EXPECT_FALSE(cards[2].sparklineData.has_value());
    EXPECT_FALSE(cards[3].sparklineData.has_value());

    // The CPU's first measured value needs two samples: it draws from the second tick on.
    loop->advance(std::chrono::milliseconds(2000));
    // Cards are a snapshot of the moment they are built, so they have to be built again after the
    // clock has moved.
    const auto later = ui::dashboardMetricCards(started);
    EXPECT_TRUE(later[0].showsSparkline());
    EXPECT_EQ(later[0].sparklineData->size(), 2u);
    // The card must carry the engine's own history, not just one of the same length.
    EXPECT_EQ(*later[0].sparklineData, started.cpuHistory());
    EXPECT_TRUE(later[1].showsSparkline());
    EXPECT_EQ(*later[1].sparklineData, started.ramHistory());
}

TEST_F(DashboardValuesTest, BadgesFollowTheTuningSwitches) {
    struct Expected {
        std::string title, value, icon;
        bool active;
    };
    // A failed ASSERT inside this lambda leaves the lambda alone, not the test. It is enough to
    // keep the loop from indexing past the shorter list, and the later calls still run.
    auto check = [](const std::vector<ui::QuickStatusBadge>& badges, const std::vector<Expected>& expected) {
        ASSERT_EQ(badges.size(), expected.size());
        for (std::size_t i = 0; i < badges.size(); ++i) {
            EXPECT_EQ(badges[i].title, expected[i].title);
            EXPECT_EQ(badges[i].value, expected[i].value);
            EXPECT_EQ(badges[i].icon, expected[i].icon);
            EXPECT_EQ(badges[i].isActive, expected[i].active) << expected[i].title;
        }
    };
    platform->edrClamped = false;
    check(ui::dashboardStatusBadges(engine()), {{"Clamshell", "Normal", "moon.zzz.fill", false},
                                                {"AWDL Shield", "Active", "antenna.radiowaves.left.and.right", false},
                                                {"EDR Clamp", "Full HDR", "sun.max.fill", false},
                                                {"VM Balloon", "0 Active", "shippingbox.fill", false}});
    platform->zeroDarkWake = true;
    platform->awdlGated = true;
    platform->edrClamped = true;
    // Only the number of VMs reaches the badge, which turns active once there is at least one.
    platform->vms = {{.pid = 1, .name = "a"}, {.pid = 2, .name = "b"}, {.pid = 3, .name = "c"}};
    check(ui::dashboardStatusBadges(engine()), {{"Clamshell", "Zero Wake", "moon.zzz.fill", true},
                                                {"AWDL Shield", "Gated", "antenna.radiowaves.left.and.right", true},
                                                {"EDR Clamp", "500-Nit", "sun.max.fill", true},
                                                {"VM Balloon", "3 Active", "shippingbox.fill", true}});
    // Nothing to switch: the badges say so and are never active.
    platform->networkWakeSource = false;
    // Both devices are gone while the two switches set above are still on.
    platform->peerToPeerDevice = false;
    engine().refreshAll();
    // The absence of a device is tested before its switch: zero dark wake and the AWDL gate are
    // still set, yet both badges are inactive. The other two keep their earlier values, so one
    // missing device does not affect unrelated badges.
    check(ui::dashboardStatusBadges(engine()),
          {{"Clamshell", "No Wake Source", "moon.zzz.fill", false},
           {"AWDL Shield", "No P2P Radio", "antenna.radiowaves.left.and.right", false},
           {"EDR Clamp", "500-Nit", "sun.max.fill", true},
           {"VM Balloon", "3 Active", "shippingbox.fill", true}});
}

// The figure is the limit that is set, not the current charge, and the words in brackets follow
// the pass-through flag alone.
TEST_F(DashboardValuesTest, ChargeLimitSummaryNamesTheBypass) {
    platform->chargeLimit = 70;
    EXPECT_EQ(ui::chargeLimitSummary(engine()), "70% Limit (Normal Charging)");
    platform->battery.hardwareACPassThrough = true;
    EXPECT_EQ(ui::chargeLimitSummary(engine()), "70% Limit (AC Bypass Active)");
}

// The CPU card names the machine's own cores: both kinds where it has them, else the plain count
// (from the kernel's CPUs where the CPU statistics name none).
TEST_F(DashboardValuesTest, TheCpuCardCountsTheMachinesOwnCores) {
    // `named` is what the CPU statistics report by kind, `kernelCpus` the length of the kernel's
    // tick list. Both kinds present give "10 Cores (6E + 4P)" for 6 and 4. If one kind is zero the
    // split says nothing, so 0 and 15 give just "15 Cores"; with neither named, the 15 tick
    // entries are counted instead.
    struct Case {
        CPUCoreCounts named;
        std::size_t kernelCpus;
        const char* shown;
    } const cases[] = {
        {{}, 0, ""}, // first: later refreshes keep the last counters they read
        {{.efficiency = 6, .performance = 4}, 10, "10 Cores (6E + 4P)"},
        {{.efficiency = 0, .performance = 15}, 15, "15 Cores"},
        {{.efficiency = 8, .performance = 0}, 8, "8 Cores"},
        {{}, 15, "15 Cores"},
    };
    for (const Case& c : cases) {
        // The first row expects an empty text, so its trace is blank; the others are named by what
        // they should show.
        SCOPED_TRACE(c.shown);
        platform->coreCounts = c.named;
        // The whole sequence is replaced, so samples left from the row before cannot be read in
        // this one.
        platform->tickSequence = {std::vector<ProcessorTicks>(c.kernelCpus)};
        // An empty optional stands for a read that failed, which is not the same as a successful
        // read of an empty list.
        if (c.kernelCpus == 0) platform->tickSequence = {std::nullopt};
        CorvaneEngine& refreshed = engine();
        EXPECT_EQ(ui::dashboardMetricCards(refreshed)[0].subtitle, c.shown);
    }
}

} // namespace
} // namespace corvane
