// The engine's intents on recording fakes: each acts through its platform engine, sets the status
// line where its action reports one, and refreshes where the view shows the outcome.
#include "fakes/EngineOnFakes.h"

#include <gmock/gmock.h>

#include <functional>

namespace corvane {
namespace {

using ::testing::ElementsAreArray;
using testing::EngineOnFakes;

// The calls before a refresh, which always starts with sampleClusterPower.
std::vector<std::string> actionsOf(const std::vector<std::string>& calls) {
    std::vector<std::string> actions;
    for (const auto& call : calls) {
        // The refresh's own calls are cut off here. A list without this call, as an intent that
        // does not refresh leaves, comes back whole.
        if (call == "sampleClusterPower") break;
        actions.push_back(call);
    }
    return actions;
}

// Adds nothing to its base, which supplies the fakes, the engine and start(). GoogleTest builds a
// new fixture object for each test, so members set in one test do not reach the next.
class EngineIntentsTest : public EngineOnFakes {};

TEST_F(EngineIntentsTest, EachIntentActsThenSetsItsStatusLineAndRefreshes) {
    struct Case {
        const char* name;
        // Takes the engine as an argument because the table is built before start() is called for
        // the case.
        std::function<void(CorvaneEngine&)> intent;
        // Compared in order and in full, so an extra call fails the case too. Launch at login
        // lists two: the change, then a read of the state the platform now reports.
        std::vector<std::string> actions;
        std::string status; // "Ready": the intent sets none
        bool refreshes;
    };
    const Case cases[] = {
        {"pin",
         [](CorvaneEngine& e) { e.pinToECores(7); },
         {"pinToECores(7)"},
         "Pinned firefox (PID 7) to E-Cores.",
         true},
        {"unpin",
         [](CorvaneEngine& e) { e.unpinFromECores(7); },
         {"unpinFromECores(7)"},
         "Restored the priority of firefox (PID 7).",
         true},
        {"cap",
         [](CorvaneEngine& e) { e.setPWMDutyCycle(7, *DutyCyclePercent::from(25)); },
         {"setPWMDutyCycle(7,25)"},
         "Capped firefox (PID 7) to 25% PWM duty-cycle.",
         true},
        {"uncap",
         [](CorvaneEngine& e) { e.stopPWMDutyCycle(7); },
         {"stopPWMDutyCycle(7)"},
         "firefox (PID 7) runs uncapped.",
         true},
        {"suspend",
         [](CorvaneEngine& e) { e.suspendProcess(7); },
         {"suspendProcess(7)"},
         "Suspended firefox (PID 7).",
         true},
        {"resume",
         [](CorvaneEngine& e) { e.resumeProcess(7); },
         {"resumeProcess(7)"},
         "Resumed firefox (PID 7).",
         true},
        {"purge",
         [](CorvaneEngine& e) { e.purgeInactiveRAM(); },
         {"purgeInactiveRAM"},
         "Done. Freed 100 MB of page cache (cached 300 MB -> 200 MB).",
         true},
        {"thermal pause",
         [](CorvaneEngine& e) { e.setThermalChargePauseEnabled(false); },
         {"setThermalChargePauseEnabled(false)"},
         "Ready",
         true},
        {"zero dark-wake",
         [](CorvaneEngine& e) { e.setZeroDarkWakeSleep(true); },
         {"setZeroDarkWakeSleep(true)"},
         "ok",
         true},
        {"awdl", [](CorvaneEngine& e) { e.setAWDLGated(true); }, {"setAWDLGated(true)"}, "ok", true},
        {"launch at login",
         [](CorvaneEngine& e) { e.setLaunchAtStartup(true); },
         {"setLaunchAtStartup(true)", "isLaunchAtStartupEnabled"},
         "Launch at startup updated.",
         false},
        {"EDR clamp off",
         [](CorvaneEngine& e) { e.setEDRClamping(false); },
         {"setEDRClamping(false)"},
         "HDR Headroom unclamped (1600 nits max).",
         false},
        {"EDR clamp on",
         [](CorvaneEngine& e) { e.setEDRClamping(true); },
         {"setEDRClamping(true)"},
         "HDR Headroom clamped to 500 nits on battery.",
         false},
    };
    platform->processes = {{.pid = 7, .name = "firefox"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starting anew puts the status line back to "Ready". The thermal pause case depends on
        // this: it sets no status and would otherwise find the text of the purge case before it.
        start();
        // Drops what starting may have recorded. A sampleClusterPower left at the head of the log
        // would make actionsOf return an empty list.
        platform->clearCalls();
        c.intent(*engine);
        const auto calls = platform->calls();
        EXPECT_THAT(actionsOf(calls), ElementsAreArray(c.actions));
        // A full refresh asks for the virtual machines once and a one-second tick does not, so
        // this count tells the two apart and also catches a refresh that runs twice.
        EXPECT_EQ(platform->callsNamed("detectRunningVMs").size(), c.refreshes ? 1u : 0u);
        EXPECT_EQ(engine->statusMessage(), c.status);
        EXPECT_FALSE(engine->statusMessageReportsFailure());
    }
}

TEST_F(EngineIntentsTest, EachActionThatFailedSaysWhyInTheStatusLine) {
    struct Case {
        const char* name;
        std::function<void(CorvaneEngine&)> intent;
        // The refused call as the fake logs it, arguments included.
        const char* refusedCall;
        OperationResult refusal;
        // With a reason, the line is the failed action, a colon and the reason. With an empty
        // reason the colon goes too: "Failed to pin PID 8 to E-Cores.", where the bare PID stands
        // because 8 is not in the process list. For the purge the platform's message is shown as
        // it is, with no prefix.
        std::string status;
    };
    const Case cases[] = {
        {"pin",
         [](CorvaneEngine& e) { e.pinToECores(7); },
         "pinToECores(7)",
         {false, "it is a kernel thread, whose priority Corvane leaves alone"},
         "Failed to pin firefox (PID 7) to E-Cores: it is a kernel thread, whose priority Corvane leaves alone."},
        {"pin, no reason, not listed",
         [](CorvaneEngine& e) { e.pinToECores(8); },
         "pinToECores(8)",
         {false, ""},
         "Failed to pin PID 8 to E-Cores."},
        {"unpin",
         [](CorvaneEngine& e) { e.unpinFromECores(7); },
         "unpinFromECores(7)",
         {false, ""},
         "Failed to restore the priority of firefox (PID 7)."},
        {"cap",
         [](CorvaneEngine& e) { e.setPWMDutyCycle(7, *DutyCyclePercent::from(25)); },
         "setPWMDutyCycle(7,25)",
         {false, "no such process"},
         "Failed to cap firefox (PID 7): no such process."},
        {"suspend",
         [](CorvaneEngine& e) { e.suspendProcess(7); },
         "suspendProcess(7)",
         {false, "that is Corvane itself"},
         "Failed to suspend firefox (PID 7): that is Corvane itself."},
        {"resume",
         [](CorvaneEngine& e) { e.resumeProcess(7); },
         "resumeProcess(7)",
         {false, "the process has already ended"},
         "Failed to resume firefox (PID 7): the process has already ended."},
        {"purge",
         [](CorvaneEngine& e) { e.purgeInactiveRAM(); },
         "purgeInactiveRAM",
         {false, "Purge failed: pkexec could not be started."},
         "Purge failed: pkexec could not be started."},
    };
    platform->processes = {{.pid = 7, .name = "firefox"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Assigning replaces the whole map, so the refusal of the case before is gone.
        platform->refusals = {{c.refusedCall, c.refusal}};
        start();
        c.intent(*engine);
        EXPECT_EQ(engine->statusMessage(), c.status);
        EXPECT_TRUE(engine->statusMessageReportsFailure()); // drawn red
    }
}

TEST_F(EngineIntentsTest, AFailedReclamationSaysSoInTheStatusLine) {
    const DetectedVirtualMachine vm{.pid = 9, .name = "colima"};
    platform->refusals["triggerLiveReclamation(colima)"] = {false, "Reclaim failed for colima: no balloon."};
    start();
    engine->reclaimVM(vm);
    // Waits for the background work to finish, so that its result is queued when runPending runs.
    // Without the wait the loop could find nothing to do and the status would still be "Ready".
    platform->joinReclamations();
    loop->runPending();
    EXPECT_EQ(engine->statusMessage(), "Reclaim failed for colima: no balloon.");
    EXPECT_TRUE(engine->statusMessageReportsFailure());
}

TEST_F(EngineIntentsTest, FlagsFollowWhatTheirEnginesReport) {
    platform->launchAtStartupAnswer = {false, "Failed to enable launch at startup: no."};
    start();
    engine->setLaunchAtStartup(true);
    EXPECT_FALSE(engine->isLaunchAtStartupEnabled()); // the refused change left it off
    EXPECT_EQ(engine->statusMessage(), "Failed to enable launch at startup: no.");

    // Subscribed after start(), so the assignments made while starting are not in the list.
    std::vector<EngineProperty> told;
    engine->subscribe([&](EngineProperty property) { told.push_back(property); });
    engine->setEDRClamping(false);
    EXPECT_FALSE(engine->isEDRClamped());
    EXPECT_FALSE(platform->edrClamped);
    // The flag is announced first, ahead of the status line that the same intent sets.
    EXPECT_EQ(told.front(), EngineProperty::isEDRClamped);

    // The thermal pause setting is engine state: set through the engine, and read back at each refresh.
    told.clear();
    EXPECT_TRUE(engine->thermalChargePauseEnabled());
    engine->setThermalChargePauseEnabled(false);
    EXPECT_FALSE(engine->thermalChargePauseEnabled());
    // Searched for anywhere in the list, since this intent also runs a full refresh, which
    // announces other properties.
    EXPECT_NE(std::find(told.begin(), told.end(), EngineProperty::thermalChargePauseEnabled), told.end());
    platform->thermalChargePause = true; // changed beside the engine
    engine->refreshAll();
    EXPECT_TRUE(engine->thermalChargePauseEnabled());
}

TEST_F(EngineIntentsTest, ReclaimingAndGivingBackReturnAtOnceAndReportOnTheMainThread) {
    const DetectedVirtualMachine vm{.pid = 9, .name = "colima"};
    start();
    engine->reclaimVM(vm);
    // Matching the whole log shows that no refresh has run yet: it waits for the result.
    EXPECT_THAT(platform->calls(), ElementsAreArray({"triggerLiveReclamation(colima)"}));
    platform->joinReclamations();
    EXPECT_EQ(engine->statusMessage(), "Ready"); // not before the main loop gets to it
    loop->runPending();
    EXPECT_EQ(engine->statusMessage(), "reclaimed colima");
    // The full refresh runs when the result is delivered, one per result. The log is not cleared
    // in between, so the count at the end of the test is 2.
    EXPECT_EQ(platform->callsNamed("detectRunningVMs").size(), 1u);

    engine->giveMemoryBack(vm);
    EXPECT_EQ(platform->callsNamed("triggerBalloonRelease").size(), 1u);
    platform->joinReclamations();
    // The earlier text stands until runPending, though the release has already finished.
    EXPECT_EQ(engine->statusMessage(), "reclaimed colima");
    loop->runPending();
    EXPECT_EQ(engine->statusMessage(), "gave back colima");
    EXPECT_EQ(platform->callsNamed("detectRunningVMs").size(), 2u);
}

} // namespace
} // namespace corvane
