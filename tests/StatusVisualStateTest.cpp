// The status item's icon, tooltip and title, from an engine on fakes.
#include "UI/StatusVisualState.h"
#include "fakes/ViewEngineFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace corvane {
namespace {

using testing::FakePlatformEngines;
using testing::ViewEngineFixture;
using ui::computeStatusVisualState;

// Checks the status item's visual state with two tables of rows and one loop over CPU loads. A row
// changes the fake platform, the test then asks the fixture for its engine, and
// computeStatusVisualState turns that engine into a symbol, a tooltip and a title. The priority
// rows fix the order in which conditions win: heat, low battery, memory or leaks, throttled
// processes, USB power out, charging, pass-through, and healthy when none of them holds. The title
// rows choose a display mode and check rounding, caps and placeholders. Both tables change the
// fakes before the first call to engine().
struct PriorityCase {
    // Becomes the last part of the test's name, so it has to be unique in the table and hold only
    // letters, digits and underscores.
    std::string name;
    // Starts from the fixture's fakes. Assigning one member keeps the others, while assigning a
    // whole struct puts the members it doesn't name back to their own defaults. The battery rows
    // rely on that: the fixture's battery counts as plugged in, and {.chargePercent = 20} makes
    // one that doesn't.
    std::function<void(FakePlatformEngines&)> setUp;
    std::string symbol;
    // Compared as a whole, so a row also fixes the number of decimals and the SoC part at the end.
    std::string tooltip;
};

// The background QoS flag alone is enough to make a process count as throttled; no duty cycle or
// suspension is set here.
ProcessFootprint pinned(Pid pid) { return {.pid = pid, .name = "pinned", .isBackgroundQoS = true}; }

class StatusVisualStatePriorityTest : public ::testing::TestWithParam<PriorityCase>, protected ViewEngineFixture {};

// Symbol and tooltip are separate expectations, so a failing row shows whether the wrong condition
// won or only the wording or a number is off.
TEST_P(StatusVisualStatePriorityTest, FirstHoldingConditionPicksIconAndTooltip) {
    GetParam().setUp(*platform);
    const auto state = computeStatusVisualState(engine());
    EXPECT_EQ(state.symbolName, GetParam().symbol);
    EXPECT_EQ(state.tooltipText, GetParam().tooltip);
}

// 1.5W is the draw of the fixture's own cluster power, so rows that leave the power alone expect
// this same figure.
const std::string kHealthy = "Corvane: System Healthy | SoC: 1.5W";

// The limits are exclusive for heat, memory and power out: 35.0 degrees, 85.0 percent and 1.0 W
// are still normal, while 35.1, 85.1 and 1.25 are not. The charge limit is inclusive: 20 percent
// is low and 21 is not, and at 10 the symbol changes from battery.25 to battery.0. Rows in which
// several conditions hold at once fix which one wins, so moving a condition in the order shows up
// there.
INSTANTIATE_TEST_SUITE_P(
    Rows, StatusVisualStatePriorityTest,
    ::testing::Values(
        PriorityCase{"Healthy", [](FakePlatformEngines&) {}, "bolt.shield.fill", kHealthy},
        PriorityCase{"Exactly35DegreesIsNotHot", [](auto& f) { f.battery.batteryTemperatureCelsius = 35.0; },
                     "bolt.shield.fill", kHealthy},
        PriorityCase{"Above35DegreesIsHot", [](auto& f) { f.battery.batteryTemperatureCelsius = 35.1; },
                     "thermometer.high",
                     "High Battery Temp: 35.1\u00B0C (>35\u00B0C Thermal Pause Active) | SoC: 1.5W"},
        PriorityCase{"ThermalPauseWhileCool", [](auto& f) { f.battery.thermalChargePauseActive = true; },
                     "thermometer.high",
                     "High Battery Temp: 30.0\u00B0C (>35\u00B0C Thermal Pause Active) | SoC: 1.5W"},
        PriorityCase{"HeatOutranksLowBattery",
                     [](auto& f) { f.battery = {.chargePercent = 5, .batteryTemperatureCelsius = 40}; },
                     "thermometer.high",
                     "High Battery Temp: 40.0\u00B0C (>35\u00B0C Thermal Pause Active) | SoC: 1.5W"},
        PriorityCase{"UnpluggedAt20", [](auto& f) { f.battery = {.chargePercent = 20}; }, "battery.25",
                     "Low Battery: 20% Remaining | SoC: 1.5W"},
        PriorityCase{"UnpluggedAt10", [](auto& f) { f.battery = {.chargePercent = 10}; }, "battery.0",
                     "Low Battery: 10% Remaining | SoC: 1.5W"},
        PriorityCase{"UnpluggedAt11", [](auto& f) { f.battery = {.chargePercent = 11}; }, "battery.25",
                     "Low Battery: 11% Remaining | SoC: 1.5W"},
        PriorityCase{"UnpluggedAt21IsNotLow", [](auto& f) { f.battery = {.chargePercent = 21}; }, "bolt.shield.fill",
                     kHealthy},
        PriorityCase{"PluggedInAt5IsNotLow", [](auto& f) { f.battery.chargePercent = 5; }, "bolt.shield.fill",
                     kHealthy},
        PriorityCase{"LowBatteryOutranksMemory",
                     [](auto& f) {
                         // Replacing the whole battery also unplugs it, so 15 percent counts as
                         // low.
                         f.battery = {.chargePercent = 15};
                         // This leak would choose the memory symbol if the battery were fine.
                         f.leaks = {{.pid = 3, .growthMB = 200}};
                     },
                     "battery.25", "Low Battery: 15% Remaining | SoC: 1.5W"},
        PriorityCase{"MemoryExactly85IsNotPressure", [](auto& f) { f.systemMemory.activeBytes = 850; },
                     "bolt.shield.fill", kHealthy},
        PriorityCase{"MemoryAbove85", [](auto& f) { f.systemMemory.activeBytes = 851; }, "memorychip.fill",
                     "High Memory Pressure: 85.1% used | 0 Leak Alert(s) | SoC: 1.5W"},
        PriorityCase{"MemoryCountsWiredAndCompressed",
                     [](auto& f) {
                         // Active, wired and compressed add up to 900 of 1000, which gives 90.0%.
                         // The 600 inactive bytes must stay out: with them the sum would be 1500
                         // and the tooltip would show the 100.0% cap.
                         f.systemMemory = {.totalRAMBytes = 1000,
                                           .activeBytes = 300,
                                           .inactiveBytes = 600,
                                           .wiredBytes = 300,
                                           .compressedBytes = 300};
                     },
                     "memorychip.fill", "High Memory Pressure: 90.0% used | 0 Leak Alert(s) | SoC: 1.5W"},
        PriorityCase{"MemoryAboveTotalShowsAHundred", [](auto& f) { f.systemMemory.activeBytes = 5000; },
                     "memorychip.fill", "High Memory Pressure: 100.0% used | 0 Leak Alert(s) | SoC: 1.5W"},
        PriorityCase{"NoTotalSkipsTheMemoryTest", [](auto& f) { f.systemMemory = {.activeBytes = 5000}; },
                     "bolt.shield.fill", kHealthy},
        PriorityCase{"LeakAtLowMemoryOutranksTheRest",
                     [](auto& f) {
                         // Two leaks choose the memory row although only 10.0% of memory is in
                         // use, because a leak counts without any pressure. The tooltip gives the
                         // number of leaks, not their size.
                         f.leaks = {{.pid = 3, .growthMB = 200}, {.pid = 4, .growthMB = 300}};
                         // From here on, each change sets up a condition that ranks below memory,
                         // so the row fails if one of them is tested earlier.
                         f.processes = {pinned(9)};
                         f.usbPower.totalPowerOutWatts = 10;
                         f.battery.isCharging = true;
                         f.battery.hardwareACPassThrough = true;
                     },
                     "memorychip.fill", "High Memory Pressure: 10.0% used | 2 Leak Alert(s) | SoC: 1.5W"},
        PriorityCase{"PinnedProcess",
                     [](auto& f) {
                         // One throttled process is enough, and it need not be the first in the
                         // list. The 10 W going out would choose the USB row if throttling didn't
                         // rank above it.
                         f.processes = {{.pid = 1, .name = "a"}, pinned(2)};
                         f.usbPower.totalPowerOutWatts = 10;
                     },
                     "leaf.fill", "Throttling Active (E-Core Pinning / PWM Duty Capping) | SoC: 1.5W"},
        PriorityCase{"DutyCappedProcess", [](auto& f) { f.processes = {{.pid = 1, .pwmDutyCycle = 30}}; }, "leaf.fill",
                     "Throttling Active (E-Core Pinning / PWM Duty Capping) | SoC: 1.5W"},
        PriorityCase{"SuspendedProcess", [](auto& f) { f.processes = {{.pid = 1, .isSuspended = true}}; }, "leaf.fill",
                     "Throttling Active (E-Core Pinning / PWM Duty Capping) | SoC: 1.5W"},
        PriorityCase{"PinnedProcessOutsideTheTop25DoesNotCount",
                     [](auto& f) {
                         // The plain processes fill all 25 places that are looked at, so the
                         // pinned one in place 26 changes nothing and the state stays healthy.
                         f.processes.assign(25, ProcessFootprint{.pid = 1, .name = "plain"});
                         f.processes.push_back(pinned(26));
                     },
                     "bolt.shield.fill", kHealthy},
        PriorityCase{"PowerOutExactly1WIsNotRow5", [](auto& f) { f.usbPower.totalPowerOutWatts = 1.0; },
                     "bolt.shield.fill", kHealthy},
        PriorityCase{"PowerOut",
                     [](auto& f) {
                         // Lies above the 1 W limit and needs both decimals in the tooltip.
                         // Charging is switched on as well, to show that power out ranks above it.
                         f.usbPower.totalPowerOutWatts = 1.25;
                         f.battery.isCharging = true;
                     },
                     "cable.connector.horizontal", "USB Power Out: 1.25W delivered to peripherals | SoC: 1.5W"},
        PriorityCase{"Charging",
                     [](auto& f) {
                         // Charging and pass-through both hold, and charging wins. The 50% in the
                         // tooltip is the fixture's own charge, and 45 W is printed with one
                         // decimal.
                         f.battery.isCharging = true;
                         f.battery.hardwareACPassThrough = true;
                         f.usbPower.powerInWatts = 45;
                     },
                     "bolt.fill", "Charging: 50% (USB-PD In: 45.0W) | SoC: 1.5W"},
        PriorityCase{"PassThrough", [](auto& f) { f.battery.hardwareACPassThrough = true; }, "powerplug.fill",
                     "Hardware AC Pass-Through Active (0% Battery Wear) | SoC: 1.5W"},
        PriorityCase{"TooltipShowsTheUnclampedDraw", [](auto& f) { f.clusterPower = {.gpuMilliwatts = 123000}; },
                     "bolt.shield.fill", "Corvane: System Healthy | SoC: 123.0W"},
        PriorityCase{"NegativeDraw", [](auto& f) { f.clusterPower = {.gpuMilliwatts = -2500}; }, "bolt.shield.fill",
                     "Corvane: System Healthy | SoC: -2.5W"}),
    [](const auto& info) { return info.param.name; });

// One row of the title table. The expected title includes its leading space, and for an unknown
// value it has two dashes in place of the number.
struct TitleCase {
    std::string name;
    MenuBarDisplayMode mode;
    std::function<void(FakePlatformEngines&)> setUp;
    std::string title;
};

class StatusVisualStateTitleTest : public ::testing::TestWithParam<TitleCase>, protected ViewEngineFixture {};

// The mode is set before the state is computed, since it decides which metric the title shows.
TEST_P(StatusVisualStateTitleTest, TitleShowsTheChosenMetricWithItsCap) {
    GetParam().setUp(*platform);
    engine().setMenuBarDisplayMode(GetParam().mode);
    EXPECT_EQ(computeStatusVisualState(engine()).titleText, GetParam().title);
}

// Watts stop at 99.9 in the title: 123000 mW is 123.0 W and shows as 99.9, though the tooltip
// keeps 123.0. Negative and NaN draws show 0.0. Memory stops at 99, and 505 of 1000 bytes, or
// 50.5%, shows as 50. The battery charge has no cap, so 140 goes through as it is.
INSTANTIATE_TEST_SUITE_P(
    Modes, StatusVisualStateTitleTest,
    ::testing::Values(
        TitleCase{"Watts", MenuBarDisplayMode::watts, [](auto&) {}, " 1.5W"},
        TitleCase{"WattsCappedBelow100", MenuBarDisplayMode::watts,
                  [](auto& f) { f.clusterPower = {.gpuMilliwatts = 123000}; }, " 99.9W"},
        TitleCase{"WattsJustBelowTheCap", MenuBarDisplayMode::watts,
                  [](auto& f) { f.clusterPower = {.gpuMilliwatts = 99940}; }, " 99.9W"},
        TitleCase{"NegativeWattsShowZero", MenuBarDisplayMode::watts,
                  [](auto& f) { f.clusterPower = {.gpuMilliwatts = -2500}; }, " 0.0W"},
        TitleCase{"NaNWattsShowZero", MenuBarDisplayMode::watts,
                  [](auto& f) { f.clusterPower = {.gpuMilliwatts = std::nan("")}; }, " 0.0W"},
        TitleCase{"CpuBeforeAnyMeasurement", MenuBarDisplayMode::cpu, [](auto&) {}, " 5%"},
        TitleCase{"Ram", MenuBarDisplayMode::ram, [](auto& f) { f.systemMemory.activeBytes = 505; }, " 50%"},
        TitleCase{"RamCappedAt99", MenuBarDisplayMode::ram, [](auto& f) { f.systemMemory.activeBytes = 5000; }, " 99%"},
        TitleCase{"RamWithoutTotalShowsZero", MenuBarDisplayMode::ram,
                  [](auto& f) { f.systemMemory = {.activeBytes = 5000}; }, " 0%"},
        TitleCase{"BatteryShowsAHundred", MenuBarDisplayMode::battery, [](auto& f) { f.battery.chargePercent = 100; },
                  " 100%"},
        TitleCase{"BatteryIsNotClamped", MenuBarDisplayMode::battery, [](auto& f) { f.battery.chargePercent = 140; },
                  " 140%"},
        TitleCase{"BatteryOneDigit", MenuBarDisplayMode::battery, [](auto& f) { f.battery.chargePercent = 7; }, " 7%"},
        TitleCase{"NoBatteryShowsNoCharge", MenuBarDisplayMode::battery,
                  [](auto& f) { f.battery = {.chargePercent = 100, .isBatteryPresent = false}; }, " --%"},
        TitleCase{"TempOfTheBattery", MenuBarDisplayMode::temperature,
                  [](auto& f) {
                      // The battery's own reading wins even though a sensor is far hotter: 31.6
                      // rounds to 32, and the 70.0 is ignored.
                      f.battery.batteryTemperatureCelsius = 31.6;
                      f.hottest = 70.0;
                  },
                  " 32\u00B0C"},
        TitleCase{"TempOfTheHottestSensorWithoutABatteryReading", MenuBarDisplayMode::temperature,
                  [](auto& f) {
                      // A reading marked as not measured is skipped, so the title takes the
                      // hottest sensor's 40 and not 28.5.
                      f.battery = {.batteryTemperatureCelsius = 28.5, .isTemperatureMeasured = false};
                      f.hottest = 40.0;
                  },
                  " 40\u00B0C"},
        TitleCase{"TempOfTheHottestSensorWithoutABattery", MenuBarDisplayMode::temperature,
                  [](auto& f) {
                      // Without a battery its temperature is skipped too, and the sensor's 55.4
                      // rounds to 55.
                      f.battery = {.batteryTemperatureCelsius = 28.5, .isBatteryPresent = false};
                      f.hottest = 55.4;
                  },
                  " 55\u00B0C"},
        TitleCase{"TempUnknown", MenuBarDisplayMode::temperature,
                  [](auto& f) { f.battery = {.batteryTemperatureCelsius = 28.5, .isTemperatureMeasured = false}; },
                  " --\u00B0C"}),
    [](const auto& info) { return info.param.name; });

class StatusVisualStateCpuTest : public ::testing::Test, protected ViewEngineFixture {};

// These rows need a measured load, which the fixture supplies through engineWithCPULoad and not
// through a change to the fakes.
TEST_F(StatusVisualStateCpuTest, CpuTitleRoundsAndCapsAt99) {
    struct Row {
        std::uint64_t load;
        std::string title;
    };
    // A full load of 100 is cut to 99, 99 passes unchanged, and a measured 0 shows as 0%.
    for (const Row& row : {Row{100, " 99%"}, Row{99, " 99%"}, Row{42, " 42%"}, Row{0, " 0%"}}) {
        // A new fixture for each load keeps the measurement of one row out of the next.
        ViewEngineFixture fresh;
        CorvaneEngine& engine = fresh.engineWithCPULoad(row.load);
        // Confirms that the engine really measured the requested load before its title is judged.
        // A mismatch ends the whole test, including the loads still to come.
        ASSERT_EQ(engine.overallCPUPercent(), static_cast<double>(row.load));
        engine.setMenuBarDisplayMode(MenuBarDisplayMode::cpu);
        EXPECT_EQ(ui::computeStatusVisualState(engine).titleText, row.title) << row.load;
    }
}

} // namespace
} // namespace corvane
