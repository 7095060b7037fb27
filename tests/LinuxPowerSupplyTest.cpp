/*
 * Checks how power supplies and Type-C ports, laid out as sysfs files, become power source
 * descriptions, a smart battery entry and engine states. Most tests write attribute files into a
 * temporary tree, then read them twice: directly through readPowerSources or readSmartBattery, and
 * through a LinuxRegistry handed to an engine. The files hold micro-units, while the readers are
 * expected to give milli-units and the engines volts, amperes and watts. A fake command runner is
 * kept by the test so that the commands an engine issues can be counted. The last test reads the
 * real machine and so asserts only ranges or fallbacks.
 */
#include "Platform/linux/LinuxRegistry.h"
#include "Subsystems/BatteryPMUController.h"
#include "Subsystems/DisplayPortManager.h"

#include "fakes/FakeCommandRunner.h"
#include "fakes/TempTree.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

using namespace corvane;
using corvane::testing::FakeCommandRunner;
using corvane::testing::TempTree;

namespace {

using Attributes = std::map<std::string, std::string>;

// Writes one file per attribute. A second call for the same supply replaces just the files it
// names and leaves the others, which is how a test changes a reading halfway through.
void supply(TempTree& tree, const std::string& name, const Attributes& attributes) {
    for (const auto& [file, value] : attributes) tree.writeLine("class/power_supply/" + name + "/" + file, value);
}

const Attributes kLaptopBattery{
    {"type", "Battery"},    {"present", "1"}, {"capacity", "57"},         {"voltage_now", "11800000"},
    {"cycle_count", "123"}, {"temp", "312"},  {"charge_full", "4500000"}, {"charge_full_design", "5000000"},
};

// Takes the base by value, so the shared constant stays as it is. On a key found in both, the
// change wins; a new key is added.
Attributes with(Attributes base, const Attributes& changes) {
    for (const auto& [k, v] : changes) base[k] = v;
    return base;
}

// The result refers into the caller's sources, so these must be a named variable that outlives it;
// passing a temporary would leave the reference dangling. On a wrong count the failure is recorded
// but the test goes on with an empty dictionary, which is static so that the reference stays
// valid.
const PropertyDictionary& onlyDescription(const std::optional<std::vector<PropertyValue>>& sources) {
    static const PropertyDictionary kNone;
    if (!sources || sources->size() != 1 || !sources->front().asDictionary()) {
        ADD_FAILURE() << "expected exactly one description";
        return kNone;
    }
    return *sources->front().asDictionary();
}

// Typed lookup for the expectations. The general template has no body, so only the four types
// specialized below can be used. A missing key and a value of another type both give nullopt, so
// comparing with an expected value fails in either case.
template <typename T> std::optional<T> read(const PropertyDictionary& d, const std::string& key);
template <> std::optional<double> read(const PropertyDictionary& d, const std::string& key) {
    auto v = findProperty(d, key);
    return v ? v->asDouble() : std::nullopt;
}
template <> std::optional<std::int64_t> read(const PropertyDictionary& d, const std::string& key) {
    auto v = findProperty(d, key);
    return v ? v->asInteger() : std::nullopt;
}
// Copies the text out, so the result does not depend on the dictionary's lifetime.
template <> std::optional<std::string> read(const PropertyDictionary& d, const std::string& key) {
    auto v = findProperty(d, key);
    return v && v->asString() ? std::optional<std::string>(*v->asString()) : std::nullopt;
}
template <> std::optional<bool> read(const PropertyDictionary& d, const std::string& key) {
    auto v = findProperty(d, key);
    return v ? v->asBool() : std::nullopt;
}

} // namespace

// Current is expected as negative while discharging and positive while charging, whatever sign the
// file has: 1500000 and -1500000 µA both become -1500 mA under "Discharging".
TEST(LinuxPowerSupply, CurrentIsOrientedByTheStatus) {
    // Drivers report discharge as positive or negative; the status settles it.
    struct Case {
        const char* status;
        const char* currentNow;
        bool adapterOnline;
        const char* state;
        bool charging;
        double milliamps;
    };
    // The "Not charging" row keeps the sign it was given, -30000 µA becoming -30 mA, and is still
    // on AC Power because the adapter is online.
    const Case cases[] = {
        {"Discharging", "1500000", false, "Battery Power", false, -1500.0},
        {"Discharging", "-1500000", false, "Battery Power", false, -1500.0},
        {"Charging", "-2000000", true, "AC Power", true, 2000.0},
        {"Charging", "2000000", false, "AC Power", true, 2000.0}, // charging means external power
        {"Not charging", "-30000", true, "AC Power", false, -30.0},
        {"Full", "0", true, "AC Power", false, 0.0},
    };
    for (const Case& c : cases) {
        // A fresh tree for each row, so no file from an earlier row can be read.
        TempTree tree;
        supply(tree, "BAT0", with(kLaptopBattery, {{"status", c.status}, {"current_now", c.currentNow}}));
        supply(tree, "AC", {{"type", "Mains"}, {"online", c.adapterOnline ? "1" : "0"}});
        const auto sources = readPowerSources(tree.root());
        const PropertyDictionary& d = onlyDescription(sources);
        EXPECT_EQ(read<std::string>(d, "Power Source State"), c.state) << c.status;
        EXPECT_EQ(read<bool>(d, "Is Charging"), c.charging) << c.status;
        EXPECT_EQ(read<double>(d, "Current"), c.milliamps) << c.status << " " << c.currentNow;
        EXPECT_EQ(read<double>(d, "Voltage"), 11800.0);
        EXPECT_EQ(read<std::int64_t>(d, "Current Capacity"), 57);
        EXPECT_FALSE(findProperty(d, "Temperature")); // the temperature lives in the registry entry
    }
}

// Follows one set of files through both stages. The entry keeps the temperature as 312 tenths and
// the capacities in mAh; the engine turns them into 31.2 °C and 4500 / 5000 = 90 percent.
TEST(LinuxPowerSupply, LaptopDischargingThroughTheEngine) {
    TempTree tree;
    supply(tree, "BAT0", with(kLaptopBattery, {{"status", "Discharging"}, {"current_now", "1500000"}}));
    supply(tree, "AC", {{"type", "Mains"}, {"online", "0"}});
    auto entry = readSmartBattery(tree.root());
    ASSERT_TRUE(entry && entry->properties);
    const PropertyDictionary& p = *entry->properties;
    EXPECT_EQ(read<std::int64_t>(p, "CycleCount"), 123);
    EXPECT_EQ(read<std::int64_t>(p, "MaxCapacity"), 4500);
    EXPECT_EQ(read<std::int64_t>(p, "DesignCapacity"), 5000);
    EXPECT_EQ(read<std::int64_t>(p, "Temperature"), 312);
    EXPECT_FALSE(findProperty(p, "AdapterDetails")); // nothing online

    // The test keeps its own pointer to the runner to look at the recorded calls after the engine
    // has used it.
    auto runner = std::make_shared<FakeCommandRunner>();
    BatteryPMUControllerEngine engine(std::make_shared<LinuxRegistry>(tree.root()), runner);
    const BatteryPMUState state = engine.sampleBatteryState();
    EXPECT_FALSE(state.isPluggedIn);
    EXPECT_FALSE(state.isCharging);
    EXPECT_EQ(state.chargePercent, 57);
    EXPECT_NEAR(state.batteryTemperatureCelsius, 31.2, 1e-9);
    EXPECT_EQ(state.cycleCount, 123);
    EXPECT_EQ(state.healthPercent, 90);
    // The wattage is a magnitude: 11.8 V times 1.5 A is 17.7 W, positive although the battery is
    // discharging.
    EXPECT_NEAR(state.wattage, 11.8 * 1.5, 1e-9);
    // On battery power, a sample must not start any command.
    EXPECT_TRUE(runner->calls().empty());
}

TEST(LinuxPowerSupply, HeldRegistrySeesChangesAtOnce) {
    // The registry keeps its list of supplies between samples; a supply's readings, and its going away,
    // must still show on the very next sample.
    TempTree tree;
    supply(tree, "BAT0", with(kLaptopBattery, {{"status", "Discharging"}, {"current_now", "1500000"}}));
    supply(tree, "AC", {{"type", "Mains"}, {"online", "0"}});
    // One registry and one engine serve all the samples here; building new ones would hide a stale
    // list or reading.
    auto registry = std::make_shared<LinuxRegistry>(tree.root());
    BatteryPMUControllerEngine engine(registry, std::make_shared<FakeCommandRunner>());
    EXPECT_FALSE(engine.sampleBatteryState().isPluggedIn);

    // Only these files change. The adapter's type and the battery's other readings stay from the
    // first write, so the next sample mixes old and new files.
    supply(tree, "AC", {{"online", "1"}});
    supply(tree, "BAT0", {{"status", "Charging"}, {"capacity", "58"}});
    const BatteryPMUState plugged = engine.sampleBatteryState();
    EXPECT_TRUE(plugged.isPluggedIn);
    EXPECT_TRUE(plugged.isCharging);
    EXPECT_EQ(plugged.chargePercent, 58);

    // Removes the whole directory, not just its files, as when a battery is taken out while the
    // registry still has it in its list.
    std::filesystem::remove_all(tree.root() / "class/power_supply/BAT0");
    // An empty list, not nullopt, is expected: the class directory can still be read and simply
    // holds no battery.
    const auto sources = registry->powerSourceDescriptions();
    ASSERT_TRUE(sources);
    EXPECT_TRUE(sources->empty());
    EXPECT_FALSE(registry->matchingService("AppleSmartBattery"));
}

// Pass-through depends on the charge level with the adapter online, not on the charging flag
// alone: 60 percent is below the limit, while 80 and 83 percent both count as reaching it.
TEST(LinuxPowerSupply, ChargingAndFullAtTheLimit) {
    struct Case {
        const char* what;
        Attributes battery;
        bool charging, passThrough;
        // Commands the runner should have recorded after a single sample. In these rows one is run
        // exactly when pass-through is expected.
        std::size_t pmsetRuns;
    };
    // The last row has charging and pass-through both true, so the two flags must not be treated
    // as opposites.
    const Case cases[] = {
        {"charging below the limit",
         with(kLaptopBattery, {{"status", "Charging"}, {"capacity", "60"}, {"current_now", "-2000000"}}), true, false,
         0},
        {"held at the limit",
         with(kLaptopBattery, {{"status", "Not charging"}, {"capacity", "80"}, {"current_now", "0"}}), false, true, 1},
        {"charging past the limit",
         with(kLaptopBattery, {{"status", "Charging"}, {"capacity", "83"}, {"current_now", "900000"}}), true, true, 1},
    };
    for (const Case& c : cases) {
        TempTree tree;
        // The supplies are called BAT1 and ACAD here, so finding them must not hang on the names
        // BAT0 and AC.
        supply(tree, "BAT1", c.battery);
        supply(tree, "ACAD", {{"type", "Mains"}, {"online", "1"}});
        auto runner = std::make_shared<FakeCommandRunner>();
        BatteryPMUControllerEngine engine(std::make_shared<LinuxRegistry>(tree.root()), runner);
        const BatteryPMUState state = engine.sampleBatteryState();
        EXPECT_TRUE(state.isPluggedIn) << c.what;
        EXPECT_EQ(state.isCharging, c.charging) << c.what;
        EXPECT_EQ(state.hardwareACPassThrough, c.passThrough) << c.what;
        EXPECT_EQ(runner->calls().size(), c.pmsetRuns) << c.what;
    }
}

// The fallbacks win over the adapter: its online file says 1, yet without a battery of its own the
// machine reads as not plugged in, at 100 percent charge and 28.5 °C.
TEST(LinuxPowerSupply, DesktopWithoutBatteryReadsAsTheFallbacks) {
    TempTree tree;
    supply(tree, "AC", {{"type", "Mains"}, {"online", "1"}});
    // Peripheral and absent batteries are not the machine's.
    supply(tree, "hidpp_battery_0",
           {{"type", "Battery"}, {"scope", "Device"}, {"capacity", "20"}, {"status", "Discharging"}});
    // The present file rules this battery out although its type is right. The peripheral above is
    // ruled out by its scope, so its 20 percent must not show up as the machine's charge.
    supply(tree, "BAT0", {{"type", "Battery"}, {"present", "0"}});
    auto sources = readPowerSources(tree.root());
    ASSERT_TRUE(sources);
    EXPECT_TRUE(sources->empty());
    EXPECT_FALSE(readSmartBattery(tree.root()));

    auto runner = std::make_shared<FakeCommandRunner>();
    auto registry = std::make_shared<LinuxRegistry>(tree.root());
    BatteryPMUControllerEngine battery(registry, runner);
    const BatteryPMUState state = battery.sampleBatteryState();
    EXPECT_FALSE(state.isPluggedIn);
    EXPECT_FALSE(state.hardwareACPassThrough);
    EXPECT_EQ(state.chargePercent, 100);
    EXPECT_DOUBLE_EQ(state.batteryTemperatureCelsius, 28.5);
    EXPECT_EQ(state.healthPercent, 100);
    EXPECT_TRUE(runner->calls().empty()); // no command each tick on a desktop

    // The port engine shares the registry but gets no runner, so sampling must work without one.
    // It too ignores the online adapter and reports "None".
    DisplayPortManagerEngine ports(registry, nullptr);
    EXPECT_EQ(ports.sampleUSBPower().adapterDescription, "None");

    // And with no power_supply class at all.
    TempTree empty;
    // The default is a list with one element, so empty() holds only if the reader returned a value
    // and that value is empty. A plain nullopt would fail.
    EXPECT_TRUE(readPowerSources(empty.root()).value_or(std::vector<PropertyValue>{PropertyValue(1)}).empty());
    EXPECT_FALSE(readSmartBattery(empty.root()));
}

// Each row spoils one attribute and names the key that must then be absent from the description or
// the entry. A bad reading is dropped, never clamped or passed on.
TEST(LinuxPowerSupply, BadValuesAreLeftOut) {
    struct Case {
        const char* what;
        Attributes changes;
        std::vector<std::string> absentDescriptionKeys;
        std::vector<std::string> absentEntryKeys;
    };
    // Numbers that parse can still be refused for their size: 2981 tenths would be 298.1 °C, and
    // 99999999999 µA nearly 100 kA.
    const Case cases[] = {
        {"no temperature", {{"temp", ""}}, {}, {"Temperature"}},
        {"garbage temperature", {{"temp", "hot"}}, {}, {"Temperature"}},
        {"impossible temperature", {{"temp", "2981"}}, {}, {"Temperature"}},
        {"capacity out of range", {{"capacity", "250"}}, {"Current Capacity"}, {}},
        {"negative capacity", {{"capacity", "-3"}}, {"Current Capacity"}, {}},
        {"empty voltage", {{"voltage_now", ""}}, {"Voltage"}, {}},
        {"zero voltage", {{"voltage_now", "0"}}, {"Voltage"}, {}},
        {"absurd current", {{"current_now", "99999999999"}}, {"Current"}, {}},
        {"zero design capacity", {{"charge_full_design", "0"}}, {}, {"DesignCapacity"}},
        {"negative cycle count", {{"cycle_count", "-1"}}, {}, {"CycleCount"}},
    };
    for (const Case& c : cases) {
        TempTree tree;
        supply(tree, "BAT0",
               with(with(kLaptopBattery, {{"status", "Discharging"}, {"current_now", "100000"}}), c.changes));
        // One bad attribute must not cost the whole battery: exactly one description and one entry
        // are still required before the absent keys are checked.
        const auto sources = readPowerSources(tree.root());
        const PropertyDictionary& d = onlyDescription(sources);
        for (const auto& key : c.absentDescriptionKeys) EXPECT_FALSE(findProperty(d, key)) << c.what << ": " << key;
        auto entry = readSmartBattery(tree.root());
        ASSERT_TRUE(entry && entry->properties) << c.what;
        for (const auto& key : c.absentEntryKeys) {
            EXPECT_FALSE(findProperty(*entry->properties, key)) << c.what << ": " << key;
        }
        // The engine still reads a state, with the documented fallbacks in place of what is missing.
        BatteryPMUControllerEngine engine(std::make_shared<LinuxRegistry>(tree.root()),
                                          std::make_shared<FakeCommandRunner>());
        // Health is a ratio with the design capacity below it, so the row with a zero design
        // capacity matters most here: the result must still lie between 0 and 100.
        const BatteryPMUState state = engine.sampleBatteryState();
        EXPECT_GE(state.healthPercent, 0) << c.what;
        EXPECT_LE(state.healthPercent, 100) << c.what;
    }
}

TEST(LinuxPowerSupply, EnergyCountersAndDerivedReadings) {
    TempTree tree;
    // There is no present file either, and the battery still counts, so only an explicit 0 rules
    // one out.
    supply(tree, "BAT0",
           {{"type", "Battery"},
            {"status", "Discharging"},
            {"voltage_now", "15000000"},
            {"power_now", "9000000"}, // no current_now: from power ÷ voltage
            {"energy_now", "30000000"},
            {"energy_full", "40000000"},
            {"energy_full_design", "50000000"}});
    const auto sources = readPowerSources(tree.root());
    const PropertyDictionary& d = onlyDescription(sources);
    // 30000000 / 40000000 gives 75 percent.
    EXPECT_EQ(read<std::int64_t>(d, "Current Capacity"), 75); // no capacity file: from the energy counters
    // 9 W over 15 V is 0.6 A, made negative by the discharging status. A missing key would turn
    // into 0 and fail the comparison.
    EXPECT_NEAR(read<double>(d, "Current").value_or(0), -600.0, 1e-9);
    auto entry = readSmartBattery(tree.root());
    ASSERT_TRUE(entry && entry->properties);
    // With no charge counters, the capacities come from the energy counters divided by 1000. Their
    // unit then differs from the charge case, but health is a ratio, 40000 / 50000 = 80 percent,
    // so it still holds.
    EXPECT_EQ(read<std::int64_t>(*entry->properties, "MaxCapacity"), 40000);
    EXPECT_EQ(read<std::int64_t>(*entry->properties, "DesignCapacity"), 50000);
    BatteryPMUControllerEngine engine(std::make_shared<LinuxRegistry>(tree.root()), nullptr);
    EXPECT_EQ(engine.sampleBatteryState().healthPercent, 80);
}

// Power flows both ways here: a 65 W Type-C adapter feeds the machine while two of its ports feed
// other devices.
TEST(LinuxPowerSupply, TypeCAdapterAndSourcePortThroughTheEngine) {
    TempTree tree;
    supply(tree, "BAT0", with(kLaptopBattery, {{"status", "Charging"}, {"current_now", "2500000"}}));
    // Both this adapter and the Type-C one are online; the one that gives ratings must be chosen
    // for the details.
    supply(tree, "ACAD", {{"type", "Mains"}, {"online", "1"}}); // says nothing about itself
    // The maxima and the present reading differ on purpose: 20 V times 3.25 A gives the 65 W
    // rating, 20 V times 2.1 A gives the 42 W drawn.
    supply(tree, "ucsi-source-psy-USBC000:001",
           {{"type", "USB"},
            {"online", "1"},
            {"usb_type", "C [PD] PPS"},
            {"voltage_now", "20000000"},
            {"voltage_max", "20000000"},
            {"current_max", "3250000"},
            {"current_now", "2100000"}});
    supply(tree, "ucsi-source-psy-USBC000:002", {{"type", "USB"}, {"online", "0"}});
    // Port 1 feeds a phone over PD; port 0 is a sink; port 2 is a source with nothing attached.
    tree.writeLine("class/typec/port0/power_role", "source [sink]");
    // The partner directory is what tells that something is attached. Port 0 has one but is left
    // out as a sink; port 2 lacks one and is left out although it is a source.
    tree.mkdir("class/typec/port0-partner");
    tree.writeLine("class/typec/port1/power_role", "[source] sink");
    tree.writeLine("class/typec/port1/power_operation_mode", "usb_power_delivery");
    // The advertised supply sets the figures for port 1: 5000 mV times 3000 mA is 15000 mW.
    tree.writeLine("class/typec/port1/usb_power_delivery/source-capabilities/1:fixed_supply/voltage", "5000mV");
    tree.writeLine("class/typec/port1/usb_power_delivery/source-capabilities/1:fixed_supply/maximum_current", "3000mA");
    tree.mkdir("class/typec/port1-partner");
    tree.writeLine("class/typec/port2/power_role", "[source] sink");
    tree.writeLine("class/typec/port2/power_operation_mode", "1.5A");
    tree.writeLine("class/typec/port3/power_role", "[source]");
    // No capabilities are listed for port 3, so its power comes from the operation mode at 5 V:
    // 1.5 A gives 7500 mW.
    tree.writeLine("class/typec/port3/power_operation_mode", "1.5A");
    tree.mkdir("class/typec/port3-partner");

    auto entry = readSmartBattery(tree.root());
    ASSERT_TRUE(entry && entry->properties);
    const PropertyValue* details = findProperty(*entry->properties, "AdapterDetails");
    ASSERT_TRUE(details && details->asDictionary());
    const PropertyDictionary& a = *details->asDictionary();
    EXPECT_EQ(read<std::int64_t>(a, "Watts"), 65);
    EXPECT_EQ(read<double>(a, "AdapterVoltage"), 20000.0);
    EXPECT_EQ(read<double>(a, "Current"), 3250.0);
    EXPECT_EQ(read<std::string>(a, "Description"), "USB PD Adapter");

    DisplayPortManagerEngine engine(std::make_shared<LinuxRegistry>(tree.root()), nullptr);
    const USBPowerTelemetry power = engine.sampleUSBPower();
    EXPECT_EQ(power.adapterRatingWatts, 65);
    EXPECT_DOUBLE_EQ(power.voltageIn, 20.0);
    // This is the adapter's maximum current, not the 2.1 A that enters the power figure on the
    // next line.
    EXPECT_DOUBLE_EQ(power.currentInAmps, 3.25);
    EXPECT_DOUBLE_EQ(power.powerInWatts, 42.0);
    EXPECT_EQ(power.adapterDescription, "USB PD Adapter");
    // Must stop the test on a mismatch, since the entries are indexed right after.
    ASSERT_EQ(power.perPortOut.size(), 2u);
    EXPECT_EQ(power.perPortOut[0].portIndex, 1);
    EXPECT_DOUBLE_EQ(power.perPortOut[0].voltageVolts, 5.0);
    EXPECT_DOUBLE_EQ(power.perPortOut[0].currentMilliAmps, 3000.0);
    EXPECT_DOUBLE_EQ(power.perPortOut[0].totalPowerMilliwatts, 15000.0);
    EXPECT_EQ(power.perPortOut[1].portIndex, 3);
    EXPECT_DOUBLE_EQ(power.perPortOut[1].totalPowerMilliwatts, 7500.0);
    // 15 W from port 1 plus 7.5 W from port 3.
    EXPECT_DOUBLE_EQ(power.totalPowerOutWatts, 22.5);
}

// The description falls back step by step: the model name if there is one, then the bracketed USB
// type, then a generic name for the supply's type.
TEST(LinuxPowerSupply, AdapterDescriptions) {
    struct Case {
        Attributes adapter;
        const char* description;
    };
    // In the third row the byte C3 opens a two-byte UTF-8 sequence that 28 cannot continue, so C3
    // alone becomes the replacement character and "(" is kept. In the last row the brackets are
    // the wrong way round and select no type.
    const Case cases[] = {
        {{{"type", "Mains"}, {"online", "1"}}, "AC Adapter"},
        {{{"type", "USB"}, {"online", "1"}, {"model_name", "Anker 715"}, {"usb_type", "[PD]"}}, "Anker 715"},
        {{{"type", "USB"}, {"online", "1"}, {"model_name", "\xC3\x28 Charger"}}, "\xEF\xBF\xBD( Charger"},
        {{{"type", "USB"}, {"online", "1"}, {"usb_type", "SDP CDP [DCP]"}}, "USB DCP Adapter"},
        {{{"type", "USB"}, {"online", "1"}, {"usb_type", "broken ]["}}, "USB Adapter"},
    };
    for (const Case& c : cases) {
        TempTree tree;
        supply(tree, "BAT0", with(kLaptopBattery, {{"status", "Charging"}}));
        supply(tree, "ADP1", c.adapter);
        auto entry = readSmartBattery(tree.root());
        ASSERT_TRUE(entry && entry->properties);
        const PropertyValue* details = findProperty(*entry->properties, "AdapterDetails");
        ASSERT_TRUE(details && details->asDictionary()) << c.description;
        EXPECT_EQ(read<std::string>(*details->asDictionary(), "Description"), c.description);
        EXPECT_FALSE(findProperty(*details->asDictionary(), "Watts")) << c.description; // no ratings given
        // With neither voltage nor current from the adapter, no telemetry is expected, rather than
        // telemetry full of zeros.
        EXPECT_FALSE(findProperty(*entry->properties, "PowerTelemetryData")) << c.description;
    }
}

TEST(BatteryOnThisMachine, ReadsWithoutFaultAndFallsBackWithoutABattery) {
    // A battery-less machine reads as the documented fallbacks; one with a battery reads in range.
    auto runner = std::make_shared<FakeCommandRunner>();
    BatteryPMUControllerEngine engine(std::make_shared<LinuxRegistry>(), runner);
    const BatteryPMUState state = engine.sampleBatteryState();
    // Read separately from the engine, just to choose which set of expectations fits the machine
    // at hand.
    const auto sources = readPowerSources("/sys");
    if (!sources || sources->empty()) {
        EXPECT_FALSE(state.isPluggedIn);
        EXPECT_FALSE(state.isCharging);
        EXPECT_EQ(state.chargePercent, 100);
        EXPECT_DOUBLE_EQ(state.batteryTemperatureCelsius, 28.5);
        EXPECT_EQ(state.cycleCount, 0);
        EXPECT_EQ(state.healthPercent, 100);
        EXPECT_DOUBLE_EQ(state.wattage, 0);
        EXPECT_TRUE(runner->calls().empty());
    } else {
        EXPECT_GE(state.chargePercent, 0);
        EXPECT_LE(state.chargePercent, 100);
        EXPECT_LE(state.healthPercent, 100);
        // The 28.5 °C fallback lies inside this range too, so a battery that reports no
        // temperature also passes.
        EXPECT_GT(state.batteryTemperatureCelsius, -41.0);
        EXPECT_LT(state.batteryTemperatureCelsius, 101.0);
    }
}
