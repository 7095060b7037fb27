// The charge limit on battery thresholds, the machine temperature and the power profile manager, on fakes.
#include "Subsystems/BatteryPMUController.h"
#include "Subsystems/PowerProfileManager.h"
#include "Subsystems/ThermalMonitor.h"
#include "fakes/FakeCommandRunner.h"
#include "fakes/FakeRegistry.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace corvane {
namespace {

using testing::FakeCommandRunner;
using testing::FakeRegistry;

// Stands in for the battery driver: it returns the thresholds it holds, and a successful write
// changes them, so a later read shows the new end value. A refused write leaves them as they were.
class FakeThresholds final : public ChargeThresholds {
public:
    std::vector<BatteryChargeThreshold> batteries;
    OperationResult answer{true, ""};
    std::vector<std::string> writes;
    std::vector<BatteryChargeThreshold> read() override { return batteries; }
    OperationResult writeEnd(const std::string& battery, std::int64_t percent) override {
        // Recorded before the answer is looked at, so refused attempts appear in the list too.
        writes.push_back(battery + "=" + std::to_string(percent));
        if (answer.success) {
            for (auto& b : batteries) {
                if (b.battery == battery) b.endPercent = percent;
            }
        }
        return answer;
    }
};

// The engine is declared last because members are initialised in declaration order and it takes
// the three fakes above. The tests keep access to the fakes and change them while the engine runs.
struct Rig {
    std::shared_ptr<FakeRegistry> registry = std::make_shared<FakeRegistry>();
    std::shared_ptr<FakeCommandRunner> runner = std::make_shared<FakeCommandRunner>();
    std::shared_ptr<FakeThresholds> thresholds = std::make_shared<FakeThresholds>();
    BatteryPMUControllerEngine engine{registry, runner, thresholds};

    // A battery on mains power, charging at 60 %. The smart battery entry is there but empty, so
    // the battery counts as present while no temperature can be measured.
    void oneBattery() {
        registry->powerSources = std::vector<PropertyValue>{PropertyDictionary{
            {"Power Source State", "AC Power"}, {"Is Charging", true}, {"Current Capacity", std::int64_t{60}}}};
        registry->classes["AppleSmartBattery"] = {{"AppleSmartBattery", PropertyDictionary{}}};
    }
};

TEST(ChargeThresholdLimitTest, TheLimitReachesEveryThresholdAndSaysWhenItDidNot) {
    struct Case {
        const char* what;
        std::vector<BatteryChargeThreshold> batteries;
        OperationResult answer;
        std::int64_t percent;
        std::vector<std::string> writes;
        OperationResult result;
    };
    // With 80 already in force, a request for 80 writes nothing, so the refusing answer never
    // matters. A request for 120 writes 100, the highest percentage, while the message and the
    // kept target still say 120. A driver's refusal is quoted inside the message with a full stop
    // added.
    const Case cases[] = {
        {"no battery", {}, {true, ""}, 70, {}, {false, "Failed to set charge limit: no battery."}},
        {"a driver without threshold",
         {{"BAT0", std::nullopt, std::nullopt}},
         {true, ""},
         70,
         {},
         {false, "Failed to set charge limit: the battery's driver has no charge threshold."}},
        {"two batteries",
         {{"BAT0", 100, std::nullopt}, {"BAT1", 90, 85}},
         {true, ""},
         70,
         {"BAT0=70", "BAT1=70"},
         {true, "Hardware charge limit set to 70%."}},
        {"refused",
         {{"BAT0", 100, std::nullopt}},
         {false, "not authorised"},
         60,
         {"BAT0=60"},
         {false, "Failed to set charge limit: not authorised."}},
        {"already in force: nothing to authorise",
         {{"BAT0", 80, std::nullopt}},
         {false, "not authorised"},
         80,
         {},
         {true, "Hardware charge limit set to 80%."}},
        {"above a hundred is no limit",
         {{"BAT0", 80, std::nullopt}},
         {true, ""},
         120,
         {"BAT0=100"},
         {true, "Hardware charge limit set to 120%."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new rig for each case, so no writes or target carry over from the case before.
        Rig rig;
        rig.thresholds->batteries = c.batteries;
        rig.thresholds->answer = c.answer;
        const auto result = rig.engine.setChargeLimit(c.percent);
        EXPECT_EQ(result.success, c.result.success);
        EXPECT_EQ(result.message, c.result.message);
        EXPECT_EQ(rig.thresholds->writes, c.writes);
        // The target is kept either way.
        EXPECT_EQ(rig.engine.targetChargeLimitPercent(), c.percent);
    }
}

// One engine passes through three situations: no battery, a battery whose driver has no threshold,
// and a battery with one. Each sample has to follow what the fakes hold at that moment.
TEST(ChargeThresholdLimitTest, TheStateShowsTheThresholdInForceAndWhatIsAbsent) {
    Rig rig;
    // Nothing at all: no battery, and the fallbacks are marked as such.
    auto state = rig.engine.sampleBatteryState();
    EXPECT_FALSE(state.isBatteryPresent);
    EXPECT_FALSE(state.isTemperatureMeasured);
    // The flag speaks of a battery whose driver offers no threshold, so it stays false when there
    // is no battery at all.
    EXPECT_FALSE(state.lacksChargeThreshold);
    // A fallback figure; only the measured flag above tells it from a real reading.
    EXPECT_EQ(state.batteryTemperatureCelsius, 28.5);

    rig.oneBattery();
    rig.thresholds->batteries = {{"BAT0", std::nullopt, std::nullopt}};
    state = rig.engine.sampleBatteryState();
    EXPECT_TRUE(state.isBatteryPresent);
    EXPECT_FALSE(state.isTemperatureMeasured);
    EXPECT_TRUE(state.lacksChargeThreshold);
    EXPECT_EQ(state.chargeLimitPercent, 80); // the target, as nothing holds another

    rig.thresholds->batteries = {{"BAT0", 65, 60}};
    state = rig.engine.sampleBatteryState();
    EXPECT_FALSE(state.lacksChargeThreshold);
    // The end threshold of 65 wins over the engine's target of 80, and the start value of 60 is
    // not what gets reported.
    EXPECT_EQ(state.chargeLimitPercent, 65);
    EXPECT_EQ(rig.engine.chargeThresholdInForce(), 65);
    // Plugged in at 60 % below the threshold in force: no pass-through from the stored target of 80.
    rig.engine.adoptChargeLimit(55);
    // Adopting 55 does not change the reported limit while the battery holds a threshold of 65.
    EXPECT_EQ(rig.engine.sampleBatteryState().chargeLimitPercent, 65);
}

class FakeSensors final : public ThermalSensors {
public:
    std::vector<TemperatureReading> readings;
    std::vector<TemperatureReading> read() override { return readings; }
};

// Storage at 70 and another sensor at 65 give no value at all, rather than a wrong one. After a
// thermal zone at 40 and a CPU at 52.5 are added the answer is 52.5, although both earlier
// readings are hotter.
TEST(ThermalMonitorTest, HottestCpuOrZoneNeverStorage) {
    auto sensors = std::make_shared<FakeSensors>();
    ThermalMonitorEngine monitor(sensors);
    EXPECT_EQ(monitor.hottestCelsius(), std::nullopt);
    sensors->readings = {{"nvme", SensorKind::storage, 70}, {"wifi", SensorKind::other, 65}};
    EXPECT_EQ(monitor.hottestCelsius(), std::nullopt);
    sensors->readings.push_back({"acpitz", SensorKind::thermalZone, 40});
    sensors->readings.push_back({"coretemp", SensorKind::cpu, 52.5});
    EXPECT_EQ(monitor.hottestCelsius(), 52.5);
}

// A profile becomes active only when the answer is a success, so a refused change leaves the old
// one in place.
class FakeProfiles final : public PowerProfiles {
public:
    PowerProfileState state;
    OperationResult answer{true, ""};
    PowerProfileState read() override { return state; }
    OperationResult set(const std::string& profile) override {
        if (answer.success) state.active = profile;
        return answer;
    }
};

TEST(PowerProfileManagerTest, SaysWhetherTheProfileWasSet) {
    auto profiles = std::make_shared<FakeProfiles>();
    PowerProfileManagerEngine manager(profiles);
    EXPECT_EQ(manager.setProfile("performance").message, "Power profile set to performance.");
    EXPECT_EQ(manager.current().active, "performance");
    profiles->answer = {false, "not authorised"};
    EXPECT_EQ(manager.setProfile("power-saver").message, "Power profile not set: not authorised.");
    // A manager without a profile source is a valid state: it answers with a message instead of
    // using the null pointer.
    EXPECT_EQ(PowerProfileManagerEngine(nullptr).setProfile("balanced").message,
              "Power profile not set: this system has no power profiles.");
}

} // namespace
} // namespace corvane
