// The engine's intents on recording fakes: each acts through its platform engine, sets the status
// line where its action reports one, and refreshes where the view shows the outcome.
#include "fakes/EngineOnFakes.h"

#include <gmock/gmock.h>

#include <functional>

namespace corvane {
namespace {

using testing::EngineOnFakes;
using ::testing::ElementsAreArray;

// The calls before a refresh, which always starts with sampleClusterPower.
std::vector<std::string> actionsOf(const std::vector<std::string>& calls) {
    std::vector<std::string> actions;
    for (const auto& call : calls) {
        if (call == "sampleClusterPower") break;
        actions.push_back(call);
    }
    return actions;
}

class EngineIntentsTest : public EngineOnFakes {};

TEST_F(EngineIntentsTest, EachIntentActsThenSetsItsStatusLineAndRefreshes) {
    struct Case {
        const char* name;
        std::function<void(CorvaneEngine&)> intent;
        std::vector<std::string> actions;
        std::string status; // "Ready": the intent sets none
        bool refreshes;
    };
    const Case cases[] = {
        {"pin", [](CorvaneEngine& e) { e.pinToECores(7); }, {"pinToECores(7)"}, "Ready", true},
        {"unpin", [](CorvaneEngine& e) { e.unpinFromECores(7); }, {"unpinFromECores(7)"}, "Ready", true},
        {"cap", [](CorvaneEngine& e) { e.setPWMDutyCycle(7, *DutyCyclePercent::from(25)); }, {"setPWMDutyCycle(7,25)"}, "Ready",
         true},
        {"uncap", [](CorvaneEngine& e) { e.stopPWMDutyCycle(7); }, {"stopPWMDutyCycle(7)"}, "Ready", true},
        {"suspend", [](CorvaneEngine& e) { e.suspendProcess(7); }, {"suspendProcess(7)"}, "Ready", true},
        {"resume", [](CorvaneEngine& e) { e.resumeProcess(7); }, {"resumeProcess(7)"}, "Ready", true},
        {"purge", [](CorvaneEngine& e) { e.purgeInactiveRAM(); }, {"purgeInactiveRAM"},
         "Done. Freed 100 MB of page cache (cached 300 MB -> 200 MB).", true},
        {"thermal pause", [](CorvaneEngine& e) { e.setThermalChargePauseEnabled(false); },
         {"setThermalChargePauseEnabled(false)"}, "Ready", true},
        {"zero dark-wake", [](CorvaneEngine& e) { e.setZeroDarkWakeSleep(true); }, {"setZeroDarkWakeSleep(true)"},
         "ok", true},
        {"awdl", [](CorvaneEngine& e) { e.setAWDLGated(true); }, {"setAWDLGated(true)"}, "ok", true},
        {"launch at login", [](CorvaneEngine& e) { e.setLaunchAtStartup(true); },
         {"setLaunchAtStartup(true)", "isLaunchAtStartupEnabled"}, "Launch at startup updated.", false},
        {"EDR clamp off", [](CorvaneEngine& e) { e.setEDRClamping(false); }, {"setEDRClamping(false)"},
         "HDR Headroom unclamped (1600 nits max).", false},
        {"EDR clamp on", [](CorvaneEngine& e) { e.setEDRClamping(true); }, {"setEDRClamping(true)"},
         "HDR Headroom clamped to 500 nits on battery.", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        start();
        c.intent(*engine);
        const auto calls = platform->calls();
        EXPECT_THAT(actionsOf(calls), ElementsAreArray(c.actions));
        EXPECT_EQ(platform->callsNamed("detectRunningVMs").size(), c.refreshes ? 1u : 0u);
        EXPECT_EQ(engine->statusMessage(), c.status);
    }
}

TEST_F(EngineIntentsTest, FlagsFollowWhatTheirEnginesReport) {
    platform->launchAtStartupAnswer = {false, "Failed to enable launch at startup: no."};
    start();
    engine->setLaunchAtStartup(true);
    EXPECT_FALSE(engine->isLaunchAtStartupEnabled()); // the refused change left it off
    EXPECT_EQ(engine->statusMessage(), "Failed to enable launch at startup: no.");

    std::vector<EngineProperty> told;
    engine->subscribe([&](EngineProperty property) { told.push_back(property); });
    engine->setEDRClamping(false);
    EXPECT_FALSE(engine->isEDRClamped());
    EXPECT_FALSE(platform->edrClamped);
    EXPECT_EQ(told.front(), EngineProperty::isEDRClamped);

    // The thermal pause setting is engine state: set through the engine, and read back at each refresh.
    told.clear();
    EXPECT_TRUE(engine->thermalChargePauseEnabled());
    engine->setThermalChargePauseEnabled(false);
    EXPECT_FALSE(engine->thermalChargePauseEnabled());
    EXPECT_NE(std::find(told.begin(), told.end(), EngineProperty::thermalChargePauseEnabled), told.end());
    platform->thermalChargePause = true; // changed beside the engine
    engine->refreshAll();
    EXPECT_TRUE(engine->thermalChargePauseEnabled());
}

TEST_F(EngineIntentsTest, ReclaimingAndGivingBackReturnAtOnceAndReportOnTheMainThread) {
    const DetectedVirtualMachine vm{.pid = 9, .name = "colima"};
    start();
    engine->reclaimVM(vm);
    EXPECT_THAT(platform->calls(), ElementsAreArray({"triggerLiveReclamation(colima)"}));
    platform->joinReclamations();
    EXPECT_EQ(engine->statusMessage(), "Ready"); // not before the main loop gets to it
    loop->runPending();
    EXPECT_EQ(engine->statusMessage(), "reclaimed colima");
    EXPECT_EQ(platform->callsNamed("detectRunningVMs").size(), 1u);

    engine->giveMemoryBack(vm);
    EXPECT_EQ(platform->callsNamed("triggerBalloonRelease").size(), 1u);
    platform->joinReclamations();
    EXPECT_EQ(engine->statusMessage(), "reclaimed colima");
    loop->runPending();
    EXPECT_EQ(engine->statusMessage(), "gave back colima");
    EXPECT_EQ(platform->callsNamed("detectRunningVMs").size(), 2u);
}

} // namespace
} // namespace corvane
