/*
 * Checks how the battery controller turns power source descriptions and registry entries into one
 * battery state, and when it runs its system command. A test fills the fake registry, drives a
 * real engine built on it, then compares the sampled state with the expected one and counts the
 * commands the fake runner recorded. Inputs are set before sampling, since the engine reads them
 * through the registry. Storing a limit can itself run the command, so a test that counts only the
 * sample's runs clears the recorder in between. Loops over a case table build a new fixture per
 * case, so no limit or recorded call carries over.
 */
#include "Subsystems/BatteryPMUController.h"

#include "fakes/FakeCommandRunner.h"
#include "fakes/FakeRegistry.h"

#include <gtest/gtest.h>

#include <optional>

using namespace corvane;
using corvane::testing::FakeCommandRunner;
using corvane::testing::FakeRegistry;
using corvane::testing::RecordedCommand;

namespace {

const RecordedCommand kLowPowerModeOff{"/usr/bin/pmset", {"-a", "lowpowermode", "0"}, CaptureMode::standardOutput};

// Members are initialized in declaration order, so the two fakes have to stay above the engine
// that is constructed from them. The tests keep using the same shared fakes to change input and
// read back calls.
struct Rig {
    std::shared_ptr<FakeRegistry> registry = std::make_shared<FakeRegistry>();
    std::shared_ptr<FakeCommandRunner> runner = std::make_shared<FakeCommandRunner>();
    BatteryPMUControllerEngine engine{registry, runner};

    // Replaces the whole entry list of the class, so a second call drops the properties given by
    // the first.
    void battery(PropertyDictionary properties) {
        registry->classes["AppleSmartBattery"] = {{"AppleSmartBattery", std::move(properties)}};
    }
    // Counts calls since construction or the last clear(). A call with another program, argument
    // or capture mode fails the expectation but is still counted, so both the wrong command and
    // the total show up.
    std::size_t pmsetRuns() const {
        std::size_t count = 0;
        for (const auto& call : runner->calls()) {
            EXPECT_EQ(call, kLowPowerModeOff);
            ++count;
        }
        return count;
    }
};

// Voltage is written as floating point and the percentage as an integer because the engine reads
// those keys only in these types.
PropertyDictionary source(bool acPower, bool charging, std::int64_t percent, std::optional<double> milliamps,
                          std::optional<double> temperature = std::nullopt) {
    PropertyDictionary d{{"Power Source State", acPower ? "AC Power" : "Battery Power"},
                         {"Is Charging", charging},
                         {"Current Capacity", percent},
                         {"Voltage", 12000.0}};
    // The key is left out rather than set to zero, so a case can tell a missing current from a
    // current of 0.
    if (milliamps) d["Current"] = *milliamps;
    if (temperature) d["Temperature"] = *temperature;
    return d;
}

} // namespace

TEST(BatteryPMUController, EveryWriteBelowOneHundredRunsTheCommand) {
    Rig rig;
    EXPECT_EQ(rig.engine.targetChargeLimitPercent(), 80);
    EXPECT_TRUE(rig.engine.thermalChargePauseEnabled());
    EXPECT_EQ(rig.pmsetRuns(), 0u); // creation samples and runs nothing
    struct Step {
        std::int64_t write;
        std::size_t runsAfter;
    };
    // The steps share one engine, so the counts add up: 80 gives 1, 100 leaves 1, 80 gives 2, 120
    // leaves 2 and 50 gives 3. The first write repeats the stored 80 and still runs the command,
    // so the hook depends on the value written and not on a change.
    for (Step step : {Step{80, 1}, Step{100, 1}, Step{80, 2}, Step{120, 2}, Step{50, 3}}) {
        rig.engine.setTargetChargeLimitPercent(step.write);
        EXPECT_EQ(rig.engine.targetChargeLimitPercent(), step.write);
        EXPECT_EQ(rig.pmsetRuns(), step.runsAfter) << "after writing " << step.write;
    }
    // The setter goes through the same hook and does not clamp.
    rig.engine.setChargeLimit(20);
    EXPECT_EQ(rig.engine.targetChargeLimitPercent(), 20);
    EXPECT_EQ(rig.pmsetRuns(), 4u);
    // Switching the pause off runs nothing, so the count stays at the 4 reached by the last limit
    // write.
    rig.engine.setThermalChargePauseEnabled(false);
    EXPECT_FALSE(rig.engine.thermalChargePauseEnabled());
    EXPECT_EQ(rig.pmsetRuns(), 4u);
}

TEST(BatteryPMUController, LimitPassThroughAndThermalPause) {
    struct Case {
        const char* what;
        PropertyDictionary description;
        // Tenths of a degree Celsius for the registry entry, so 350 is exactly 35.0 and 360 is
        // 36.0.
        std::int64_t registryTenths;
        std::int64_t limit;
        bool pauseEnabled;
        std::size_t runs;
        bool passThrough, charging, paused, pluggedIn;
    };
    // The heat pause needs charging, the switch on and more than 35 degrees; it then reports
    // charging as false. When heat and limit apply together, the pause wins: one run and no
    // pass-through. On external power without charging, a current of 40 or -49 counts as idle and
    // shows pass-through, 60 does not, and a missing current counts as idle. A limit of 100 or
    // more never stops the charge.
    const Case cases[] = {
        {"at the limit while charging", source(true, true, 85, 2000.0), 300, 80, true, 1, true, true, false, true},
        {"hot while charging", source(true, true, 60, 2000.0), 360, 80, true, 1, false, false, true, true},
        {"exactly 35 degrees", source(true, true, 60, 2000.0), 350, 80, true, 0, false, true, false, true},
        {"hot with the pause off", source(true, true, 60, 2000.0), 360, 80, false, 0, false, true, false, true},
        {"hot at the limit pauses only", source(true, true, 85, 2000.0), 360, 80, true, 1, false, false, true, true},
        {"hot but not charging", source(true, false, 60, 2000.0), 400, 80, true, 0, false, false, false, true},
        {"idle current on external power", source(true, false, 60, 40.0), 300, 80, true, 0, true, false, false, true},
        {"negative idle current", source(true, false, 60, -49.0), 300, 80, true, 0, true, false, false, true},
        {"real load on external power", source(true, false, 60, 60.0), 300, 80, true, 0, false, false, false, true},
        {"no current key on external power", source(true, false, 60, std::nullopt), 300, 80, true, 0, true, false,
         false, true},
        {"on battery above the limit", source(false, false, 90, -1500.0), 300, 80, true, 0, false, false, false, false},
        {"no limit", source(true, true, 100, 2000.0), 300, 100, true, 0, false, true, false, true},
        {"limit above 100", source(true, false, 100, 2000.0), 300, 150, true, 0, false, false, false, true},
    };
    for (const Case& c : cases) {
        Rig rig;
        rig.registry->powerSources = std::vector<PropertyValue>{c.description};
        rig.battery({{"Temperature", c.registryTenths}});
        rig.engine.setThermalChargePauseEnabled(c.pauseEnabled);
        // Storing the limit runs the hook itself; count only what the sample runs.
        rig.engine.setTargetChargeLimitPercent(c.limit);
        // Without this, a limit of 80 would leave one recorded run behind, and the case at exactly
        // 35 degrees would count 1 instead of 0.
        rig.runner->clear();
        const BatteryPMUState state = rig.engine.sampleBatteryState();
        EXPECT_EQ(rig.pmsetRuns(), c.runs) << c.what;
        EXPECT_EQ(state.hardwareACPassThrough, c.passThrough) << c.what;
        EXPECT_EQ(state.isCharging, c.charging) << c.what;
        EXPECT_EQ(state.thermalChargePauseActive, c.paused) << c.what;
        EXPECT_EQ(state.isPluggedIn, c.pluggedIn) << c.what;
        EXPECT_EQ(state.chargeLimitPercent, c.limit) << c.what;
        EXPECT_DOUBLE_EQ(state.batteryTemperatureCelsius, static_cast<double>(c.registryTenths) / 10.0) << c.what;
    }
}

TEST(BatteryPMUController, NothingToReadGivesTheFallbacks) {
    struct Case {
        const char* what;
        std::optional<std::vector<PropertyValue>> sources;
        // True adds a registry entry that has no property dictionary, which is a different input
        // from having no entry at all.
        bool batteryEntry;
    };
    const Case cases[] = {
        {"no snapshot, no entry", std::nullopt, false},
        {"empty list, entry without properties", std::vector<PropertyValue>{}, true},
        {"descriptions that are not dictionaries", std::vector<PropertyValue>{PropertyValue("x"), PropertyValue(3)},
         false},
    };
    for (const Case& c : cases) {
        Rig rig;
        rig.registry->powerSources = c.sources;
        if (c.batteryEntry) rig.registry->classes["AppleSmartBattery"] = {{"AppleSmartBattery", std::nullopt}};
        const BatteryPMUState state = rig.engine.sampleBatteryState();
        EXPECT_FALSE(state.isPluggedIn) << c.what;
        EXPECT_FALSE(state.isCharging) << c.what;
        // The fallback charge of 100 lies above the limit of 80, yet no command runs and no
        // pass-through shows, because the fallback is also not plugged in.
        EXPECT_EQ(state.chargePercent, 100) << c.what;
        EXPECT_DOUBLE_EQ(state.batteryTemperatureCelsius, 28.5) << c.what;
        EXPECT_EQ(state.cycleCount, 0) << c.what;
        EXPECT_EQ(state.healthPercent, 100) << c.what;
        EXPECT_DOUBLE_EQ(state.wattage, 0) << c.what;
        EXPECT_FALSE(state.hardwareACPassThrough) << c.what;
        EXPECT_EQ(state.chargeLimitPercent, 80) << c.what;
        EXPECT_EQ(rig.pmsetRuns(), 0u) << c.what;
    }
}

TEST(BatteryPMUController, KeysOfTheWrongTypeTakeTheirDefaults) {
    Rig rig;
    rig.registry->powerSources =
        std::vector<PropertyValue>{PropertyDictionary{{"Power Source State", 1},  // not a string: not plugged in
                                                      {"Is Charging", "yes"},     // not a boolean: false
                                                      {"Current Capacity", 55.0}, // not an integer: 100
                                                      {"Voltage", 20000}, // integer millivolts are not read: 12000
                                                      {"Current", -1000.0}}};
    // The capacity of 4000.0 is floating point and so not read; if it were, health would be 80
    // instead of 2.
    rig.battery({{"CycleCount", "many"}, {"MaxCapacity", 4000.0}, {"DesignCapacity", 5000}});
    const BatteryPMUState state = rig.engine.sampleBatteryState();
    EXPECT_FALSE(state.isPluggedIn);
    EXPECT_FALSE(state.isCharging);
    EXPECT_EQ(state.chargePercent, 100);
    // 12000 mV times 1000 mA is 12 W. Reading the integer voltage would give 20 W.
    EXPECT_DOUBLE_EQ(state.wattage, 12.0);
    EXPECT_EQ(state.cycleCount, 0);
    EXPECT_EQ(state.healthPercent, 2); // MaxCapacity falls back to 100 of 5000
}

// Plug state, charge and wattage come from the last dictionary in the list, while pass-through,
// once seen in an earlier one, stays set for the whole sample. The string in between is skipped
// without ending the loop.
TEST(BatteryPMUController, TheLastDescriptionWinsButPassThroughSticks) {
    Rig rig;
    rig.registry->powerSources = std::vector<PropertyValue>{
        source(true, false, 70, 10.0),                               // shows pass-through
        PropertyValue("skipped"), source(false, false, 40, -2500.0), // the one kept
    };
    const BatteryPMUState state = rig.engine.sampleBatteryState();
    EXPECT_FALSE(state.isPluggedIn);
    EXPECT_EQ(state.chargePercent, 40);
    // 12000 mV times 2500 mA, taken without its sign. The first description would have given 0.12
    // W.
    EXPECT_DOUBLE_EQ(state.wattage, 30.0);
    EXPECT_TRUE(state.hardwareACPassThrough);
}

TEST(BatteryPMUController, WattageFromVoltageAndCurrent) {
    struct Case {
        PropertyDictionary description;
        double watts;
    };
    // Watts are millivolts times the magnitude of milliamps, divided by one million: 11400 times
    // 1000 gives 11.4. A missing current counts as zero, whatever the voltage.
    const Case cases[] = {
        {{{"Voltage", 12000.0}, {"Current", -2500.0}}, 30.0},
        {{{"Voltage", 11400.0}, {"Current", 1000.0}}, 11.4},
        {{}, 0.0},
        {{{"Current", -500.0}}, 6.0}, // voltage defaults to 12 V
        {{{"Voltage", 17000.0}}, 0.0},
    };
    for (const Case& c : cases) {
        Rig rig;
        rig.registry->powerSources = std::vector<PropertyValue>{c.description};
        EXPECT_NEAR(rig.engine.sampleBatteryState().wattage, c.watts, 1e-9);
    }
}

TEST(BatteryPMUController, HealthFromTheRegistryCapacities) {
    struct Case {
        std::optional<std::int64_t> maxCapacity, designCapacity;
        std::int64_t health;
    };
    // Health is the max capacity times 100 divided by the design capacity in integers, capped at
    // 100: 4999 of 5000 is 99.98 and becomes 99, 5500 of 5000 would be 110. A design capacity of 0
    // gives 100 instead of a division. A missing max capacity counts as 100, so against 5000 it
    // gives 2.
    const Case cases[] = {
        {4500, 5000, 90},
        {4999, 5000, 99}, // truncated, not rounded
        {3000, 0, 100},
        {5500, 5000, 100},
        {4200, std::nullopt, 100}, // design defaults to the max capacity
        {std::nullopt, 5000, 2},
        {std::nullopt, std::nullopt, 100},
        {-5, 0, 100},
    };
    for (const Case& c : cases) {
        Rig rig;
        PropertyDictionary properties{{"CycleCount", 321}};
        // Missing capacities are left out of the dictionary, so the engine's own defaults are what
        // gets tested.
        if (c.maxCapacity) properties["MaxCapacity"] = *c.maxCapacity;
        if (c.designCapacity) properties["DesignCapacity"] = *c.designCapacity;
        rig.battery(properties);
        const BatteryPMUState state = rig.engine.sampleBatteryState();
        EXPECT_EQ(state.healthPercent, c.health)
            << c.maxCapacity.value_or(-1) << " of " << c.designCapacity.value_or(-1);
        EXPECT_EQ(state.cycleCount, 321);
    }
}

TEST(BatteryPMUController, TemperatureRules) {
    struct Case {
        const char* what;
        std::vector<PropertyValue> sources;
        std::optional<PropertyValue> registryTemperature;
        double celsius;
    };
    // A description's temperature comes before the registry's. Above 100 it is taken as tenths, so
    // 305.0 becomes 30.5 while 100.0 stays. The registry value is in tenths, and a large one is in
    // kelvin: 3031 is 303.1 K, less 273.15 gives 29.95, while 2000 is still read as 200.0 degrees
    // Celsius.
    const Case cases[] = {
        {"description in tenths", {PropertyDictionary{{"Temperature", 305.0}}}, std::nullopt, 30.5},
        {"description in degrees", {PropertyDictionary{{"Temperature", 31.2}}}, PropertyValue(400), 31.2},
        {"description at exactly 100", {PropertyDictionary{{"Temperature", 100.0}}}, std::nullopt, 100.0},
        {"first description with a temperature",
         {PropertyDictionary{}, PropertyDictionary{{"Temperature", 40.0}}, PropertyDictionary{{"Temperature", 20.0}}},
         std::nullopt,
         40.0},
        {"integer description temperature is not read",
         {PropertyDictionary{{"Temperature", 305}}},
         PropertyValue(310),
         31.0},
        {"registry tenths of a kelvin", {}, PropertyValue(3031), 29.95},
        {"registry tenths of a degree", {}, PropertyValue(310), 31.0},
        {"registry exactly 200 degrees", {}, PropertyValue(2000), 200.0},
        {"registry below zero", {}, PropertyValue(-55), -5.5},
        {"registry floating point is not read", {}, PropertyValue(310.0), 28.5},
        {"nothing at all", {}, std::nullopt, 28.5},
    };
    for (const Case& c : cases) {
        Rig rig;
        rig.registry->powerSources = c.sources;
        if (c.registryTemperature) rig.battery({{"Temperature", *c.registryTemperature}});
        // The direct reading and the sampled state must agree, so both are checked against the
        // same number.
        EXPECT_NEAR(rig.engine.readBatteryTemperatureCelsius(), c.celsius, 1e-9) << c.what;
        EXPECT_NEAR(rig.engine.sampleBatteryState().batteryTemperatureCelsius, c.celsius, 1e-9) << c.what;
    }
}
