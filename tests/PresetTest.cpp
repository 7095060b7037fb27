// Presets and the two settings, on recording platform fakes and a manual main loop.
#include "Engine/CorvaneEngine.h"
#include "fakes/EngineParts.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <thread>

namespace corvane {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// PIDs and names run in step from 1: processes(3) gives p1 with PID 101 up to p3 with PID 103. The
// expected calls and failure texts below rely on this numbering.
std::vector<ProcessFootprint> processes(int count) {
    std::vector<ProcessFootprint> list;
    for (int i = 1; i <= count; ++i) list.push_back({.pid = 100 + i, .name = "p" + std::to_string(i)});
    return list;
}

// The calls a preset makes before its closing refreshAll, which always starts with sampleClusterPower.
std::vector<std::string> actionsOf(const std::vector<std::string>& calls) {
    std::vector<std::string> actions;
    for (const auto& call : calls) {
        // The log is cut at the first sampleClusterPower, so this holds only while no preset step
        // samples cluster power itself. Without such a call the whole log is returned.
        if (call == "sampleClusterPower") break;
        actions.push_back(call);
    }
    return actions;
}

// The fakes, the settings and the manual loop come from EngineParts. A test fills the fake first
// and then calls start(), because the engine takes its first lists of processes and machines while
// it is being created.
class PresetTest : public ::testing::Test, protected testing::EngineParts {
protected:
    // As a member of the derived class it is destroyed before the EngineParts base, so the engine
    // goes before the parts held there.
    std::unique_ptr<CorvaneEngine> engine;

    // When called again, the new engine is fully created before the assignment destroys the old
    // one. A test that needs the old one gone first must reset engine itself.
    void start() { engine = CorvaneEngine::create(services()); }
    // Clears the log first, so the result holds the preset's own calls and its closing refresh,
    // but nothing from start-up.
    std::vector<std::string> apply(CorvanePreset preset) {
        platform->clearCalls();
        engine->applyPreset(preset);
        return platform->calls();
    }
};

struct PresetCase {
    CorvanePreset preset;
    // Compared element by element: a missing, extra or reordered step fails the test.
    std::vector<std::string> actions;
    const char* statusLine;
};

class PresetActionsTest : public PresetTest, public ::testing::WithParamInterface<PresetCase> {};

TEST_P(PresetActionsTest, RunsItsActionsInOrderThenRefreshesEverything) {
    platform->processes = processes(2);
    // Two processes and two machines, so that a step meant for each of them shows up twice and in
    // list order.
    platform->vms = {{.pid = 9, .name = "colima"}, {.pid = 10, .name = "lima"}};
    start();
    const auto calls = apply(GetParam().preset);
    EXPECT_THAT(actionsOf(calls), ElementsAreArray(GetParam().actions));
    EXPECT_EQ(engine->currentPreset(), GetParam().preset);
    // The manual loop has not run yet, so no reclamation's news can have replaced the preset's own
    // line, even for Dev Docker.
    EXPECT_EQ(engine->statusMessage(), GetParam().statusLine);
    // The closing refresh is a full one.
    EXPECT_EQ(calls.back(), "thermalChargePauseEnabled");
    // Tells a full refresh from a tick, which does not sample the processes, and shows that the
    // preset refreshes once rather than after each step.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "sampleProcessFootprints(25)"), 1);
    // Lets Dev Docker's threads finish before the fixture is torn down. The loop is still not run,
    // so their completions are not delivered.
    platform->joinReclamations();
}

// The presets set only the switches they care about: Gaming leaves sleep and the charge limit
// alone, and only Balanced and Road Warrior set a limit. Road Warrior asks for the desktop's
// processes before its first pin, since the answer decides which ones it may pin. Ludicrous Speed
// releases every listed process, pinned or not.
INSTANTIATE_TEST_SUITE_P(
    Table, PresetActionsTest,
    ::testing::Values(PresetCase{CorvanePreset::balanced,
                                 {"setZeroDarkWakeSleep(false)", "setAWDLGated(false)", "setChargeLimit(80)",
                                  "setEDRClamping(true)", "setPowerProfile(balanced)"},
                                 "Preset: Balanced Applied."},
                      PresetCase{CorvanePreset::roadWarrior,
                                 {"setZeroDarkWakeSleep(true)", "setAWDLGated(true)", "setChargeLimit(80)",
                                  "setEDRClamping(true)", "desktopProcesses", "pinToECores(101)", "pinToECores(102)",
                                  "setPowerProfile(power-saver)"},
                                 "Preset: Road Warrior (Ultra Clamshell 0% Drain) Engaged."},
                      PresetCase{CorvanePreset::lowLatencyGaming,
                                 {"setAWDLGated(true)", "setEDRClamping(false)", "setPowerProfile(performance)"},
                                 "Preset: Low Latency Shield Engaged (AWDL Gated)."},
                      PresetCase{CorvanePreset::devDocker,
                                 {"triggerLiveReclamation(colima)", "triggerLiveReclamation(lima)", "purgeInactiveRAM",
                                  "setPowerProfile(balanced)"},
                                 "Preset: Dev Docker Reclamation Completed."},
                      PresetCase{CorvanePreset::ludicrousSpeed,
                                 {"unpinFromECores(101)", "stopPWMDutyCycle(101)", "unpinFromECores(102)",
                                  "stopPWMDutyCycle(102)", "setEDRClamping(false)", "setPowerProfile(performance)"},
                                 "Preset: Ludicrous Speed (All Cores Uncapped) Active."}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

TEST_F(PresetTest, EachStepThatFailedFollowsThePresetsOwnLine) {
    struct Case {
        const char* name;
        CorvanePreset preset;
        std::function<void(testing::FakePlatformEngines&)> breakSteps;
        // The texts in the order of the steps that failed; the status line is expected to repeat
        // them in the same order.
        std::vector<std::string> failures;
    };
    const Case cases[] = {
        {"charge limit and profile",
         CorvanePreset::balanced,
         [](auto& p) {
             // Balanced sets the limit before the profile, so the two failures are reported in
             // that order.
             p.chargeLimitAnswer = {false, "Failed to set charge limit: not authorised."};
             p.profile = {};
         },
         {"Failed to set charge limit: not authorised.", "Power profile not set: this system has no power profiles."}},
        {"the radio",
         CorvanePreset::lowLatencyGaming,
         [](auto& p) {
             p.sleepRadioAnswer = {false, "Failed to take down awdl0: not authorised."};
         },
         {"Failed to take down awdl0: not authorised."}},
        {"a refusal without a reason names its step",
         CorvanePreset::lowLatencyGaming,
         [](auto& p) {
             // With no text from the platform the engine supplies a line of its own, so a failed
             // step is never passed over in silence.
             p.sleepRadioAnswer = {false, ""};
         },
         {"Failed to take the peer-to-peer radio down."}},
        {"sleep, radio and two pins",
         CorvanePreset::roadWarrior,
         [](auto& p) {
             // The fake gives this one answer to both the sleep step and the radio step, which is
             // why the same line is expected twice.
             p.sleepRadioAnswer = {false, "Failed to set womp: no."};
             // The reason has no full stop, and the engine adds one when it builds the sentence
             // around it. PID 103 below has no reason, so its line ends after the bracket, while
             // PID 101 is pinned and adds nothing.
             p.refusals["pinToECores(102)"] = {false, "it is a kernel thread, whose priority Corvane leaves alone"};
             p.refusals["pinToECores(103)"] = {false, ""};
         },
         {"Failed to set womp: no.", "Failed to set womp: no.",
          "Failed to pin p2 (PID 102): it is a kernel thread, whose priority Corvane leaves alone.",
          "Failed to pin p3 (PID 103)."}},
        {"the purge",
         CorvanePreset::devDocker,
         [](auto& p) {
             // No machines are set up in this case, so the purge is the only step that can add a
             // failure here.
             p.refusals["purgeInactiveRAM"] = {false, "Purge failed: the privileged helper failed."};
         },
         {"Purge failed: the privileged helper failed."}},
        // Only a pinned process can fail to be released: one that was not pinned stays as it was.
        {"a pinned process kept its priority",
         CorvanePreset::ludicrousSpeed,
         [](auto& p) {
             // processes[0] is PID 101. Both unpin calls are refused, but only 101 is marked as
             // pinned, so the refusal for 102 is not reported.
             p.processes[0].isBackgroundQoS = true;
             p.refusals["unpinFromECores(101)"] = {false, ""};
             p.refusals["unpinFromECores(102)"] = {false, ""};
         },
         {"Failed to restore the priority of p1 (PID 101)."}},
    };
    const std::map<CorvanePreset, std::string> ownLines{
        {CorvanePreset::balanced, "Preset: Balanced Applied."},
        {CorvanePreset::roadWarrior, "Preset: Road Warrior (Ultra Clamshell 0% Drain) Engaged."},
        {CorvanePreset::lowLatencyGaming, "Preset: Low Latency Shield Engaged (AWDL Gated)."},
        {CorvanePreset::devDocker, "Preset: Dev Docker Reclamation Completed."},
        {CorvanePreset::ludicrousSpeed, "Preset: Ludicrous Speed (All Cores Uncapped) Active."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform = std::make_shared<testing::FakePlatformEngines>();
        // Must come before breakSteps, because the last case writes to processes[0], which an
        // empty list does not have.
        platform->processes = processes(3);
        c.breakSteps(*platform);
        // The engine is created after the fake has been swapped and prepared, so it works on this
        // case's fake and its first refresh sees these processes.
        start();
        apply(c.preset);
        std::string expected = ownLines.at(c.preset);
        EXPECT_EQ(engine->presetFailures(), c.failures);
        // The expected line is the preset's own text followed by each failure, every one preceded
        // by a single space.
        for (const auto& failure : c.failures) expected += " " + failure;
        EXPECT_EQ(engine->statusMessage(), expected);
        EXPECT_EQ(engine->currentPreset(), c.preset);
    }
    // A preset whose every step held keeps its own line, and leaves no failure behind.
    platform->profile = {PowerProfileSource::firmware, "balanced"};
    platform->refusals.clear();
    platform->chargeLimitAnswer = {true, ""};
    platform->sleepRadioAnswer = {true, "ok"};
    // This reuses the engine of the last case, whose failure list still holds the line about p1.
    // The list must be emptied by the new preset for the next check to pass.
    apply(CorvanePreset::lowLatencyGaming);
    EXPECT_TRUE(engine->presetFailures().empty());
    EXPECT_EQ(engine->statusMessage(), "Preset: Low Latency Shield Engaged (AWDL Gated).");
}

TEST_F(PresetTest, RoadWarriorLeavesTheDesktopAloneAndPinsTheNextInstead) {
    platform->processes = processes(8);
    // 102 and 104 are passed over without using up one of the five places, so the pins go on to
    // 107; 108 would be the sixth and is left out.
    platform->desktop = {102, 104};
    start();
    apply(CorvanePreset::roadWarrior);
    EXPECT_THAT(platform->callsNamed("pinToECores"),
                ElementsAre("pinToECores(101)", "pinToECores(103)", "pinToECores(105)", "pinToECores(106)",
                            "pinToECores(107)"));
    // The user may still pin one of them from the threads tab.
    platform->clearCalls();
    // A direct request is not checked against the desktop list, which only limits what the preset
    // picks by itself.
    engine->pinToECores(104);
    EXPECT_THAT(platform->callsNamed("pinToECores"), ElementsAre("pinToECores(104)"));
    EXPECT_EQ(engine->statusMessage(), "Pinned p4 (PID 104) to E-Cores.");
}

TEST_F(PresetTest, RoadWarriorPinsAtMostTheFirstFiveListed) {
    // One length below the limit of five and one above it: 3 listed processes give 3 pins, and 25
    // give 5, PIDs 101 to 105.
    for (int listed : {3, 25}) {
        platform->processes = processes(listed);
        start();
        apply(CorvanePreset::roadWarrior);
        std::vector<std::string> expected;
        for (int i = 1; i <= std::min(listed, 5); ++i)
            expected.push_back("pinToECores(" + std::to_string(100 + i) + ")");
        EXPECT_EQ(platform->callsNamed("pinToECores"), expected) << listed << " listed";
    }
}

TEST_F(PresetTest, PresetsActOnTheListsOfTheLastRefreshNotAFreshSample) {
    platform->processes = processes(1);
    start();
    platform->processes = processes(3); // not yet seen by the engine
    apply(CorvanePreset::ludicrousSpeed);
    // The engine still holds the single process from start-up, so 102 and 103 are not released
    // although the platform already lists them.
    EXPECT_THAT(platform->callsNamed("unpinFromECores"), ElementsAre("unpinFromECores(101)"));
    EXPECT_EQ(engine->topProcesses().size(), 3u); // the closing refresh saw them
}

TEST_F(PresetTest, DevDockerCompletionsReachTheStatusLineOnTheMainThreadAfterThePresetsOwnLine) {
    platform->vms = {{.pid = 9, .name = "colima"}, {.pid = 10, .name = "lima"}};
    start();
    std::vector<std::string> lines;
    std::vector<std::thread::id> threads;
    // Copies the line inside the callback, so that each text is caught before the next one
    // replaces it, together with the thread the notice arrived on.
    engine->subscribe([&](EngineProperty property) {
        if (property != EngineProperty::statusMessage) return;
        lines.push_back(engine->statusMessage());
        threads.push_back(std::this_thread::get_id());
    });
    engine->applyPreset(CorvanePreset::devDocker);
    // Nothing is counted off until the loop runs, so both are still pending here however fast
    // their threads were.
    EXPECT_EQ(engine->pendingReclamations(), 2u);
    platform->joinReclamations(); // both completions have run on their own threads
    // The completions have run, but they only queued their news for the main loop, so the preset's
    // own line still stands.
    EXPECT_EQ(engine->statusMessage(), "Preset: Dev Docker Reclamation Completed.");

    // Delivers the queued completions on this thread and stops once both are counted off.
    loop->runUntil([&] { return engine->pendingReclamations() == 0; });
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "Preset: Dev Docker Reclamation Completed.");
    // Only the first line has a fixed place; the other two come in the order in which the threads
    // happened to finish.
    EXPECT_THAT(std::vector<std::string>(lines.begin() + 1, lines.end()),
                ::testing::UnorderedElementsAre("reclaimed colima", "reclaimed lima"));
    for (auto id : threads) EXPECT_EQ(id, loop->mainThread);
}

TEST_F(PresetTest, AFailedReclamationJoinsThePresetsFailuresUnlessAnotherPresetRanSince) {
    platform->vms = {{.pid = 9, .name = "colima"}, {.pid = 10, .name = "lima"}};
    platform->refusals["triggerLiveReclamation(colima)"] = {false, "Reclaim failed for colima: no balloon."};
    start();
    engine->applyPreset(CorvanePreset::devDocker);
    platform->joinReclamations();
    loop->runUntil([&] { return engine->pendingReclamations() == 0; });
    // Whichever finished first, the failure stays in sight: lima's news does not replace it.
    EXPECT_EQ(engine->statusMessage(),
              "Preset: Dev Docker Reclamation Completed. Reclaim failed for colima: no balloon.");
    EXPECT_THAT(engine->presetFailures(), ElementsAre("Reclaim failed for colima: no balloon."));

    platform->vms = {{.pid = 9, .name = "colima"}};
    // Presets act on the lists of the last refresh, so without this the engine would still reclaim
    // both colima and lima.
    engine->refreshAll();
    engine->applyPreset(CorvanePreset::devDocker);
    // The loop has not run since Dev Docker, so colima's failure is certain to be delivered after
    // Gaming has become the current preset.
    engine->applyPreset(CorvanePreset::lowLatencyGaming);
    platform->joinReclamations();
    loop->runUntil([&] { return engine->pendingReclamations() == 0; });
    // The late failure is still shown, but alone: it is neither appended to Gaming's line nor
    // added to Gaming's list of failures.
    EXPECT_EQ(engine->statusMessage(), "Reclaim failed for colima: no balloon.");
    EXPECT_TRUE(engine->presetFailures().empty()); // Gaming's own steps all held
}

TEST_F(PresetTest, DevDockerWithoutMachinesOnlyPurges) {
    start();
    // With no machines there is nothing to wait for, yet the purge and the profile step still run
    // and the status line is the same as usual.
    EXPECT_THAT(actionsOf(apply(CorvanePreset::devDocker)),
                ElementsAre("purgeInactiveRAM", "setPowerProfile(balanced)"));
    EXPECT_EQ(engine->pendingReclamations(), 0u);
    EXPECT_EQ(engine->statusMessage(), "Preset: Dev Docker Reclamation Completed.");
}

TEST_F(PresetTest, CompletionsArrivingAfterTheEngineIsGoneAreDropped) {
    platform->vms = {{.pid = 9, .name = "colima"}};
    start();
    engine->applyPreset(CorvanePreset::devDocker);
    // Joining makes sure the completion is already queued on the loop before its engine is
    // destroyed on the next line.
    platform->joinReclamations();
    // An explicit reset, because start() alone would keep the old engine alive until the new one
    // had been created.
    engine.reset();
    platform->vms.clear();
    start();
    loop->runPending(); // the stale completion must touch neither the old nor the new engine
    EXPECT_EQ(engine->statusMessage(), "Ready");
    // The new engine started no reclamation, so a stale completion counted against it would move
    // this away from zero.
    EXPECT_EQ(engine->pendingReclamations(), 0u);
}

TEST_F(PresetTest, BalancedAfterGamingRestoresTheSwitches) {
    start();
    apply(CorvanePreset::lowLatencyGaming);
    EXPECT_TRUE(engine->isAWDLGated());
    EXPECT_FALSE(engine->isEDRClamped());
    // Gaming changes neither the sleep switch nor the limit, so both are set on the fake by hand;
    // otherwise Balanced would have nothing to restore in them.
    platform->zeroDarkWake = true;
    platform->chargeLimit = 60;
    apply(CorvanePreset::balanced);
    EXPECT_FALSE(engine->isAWDLGated());
    EXPECT_FALSE(engine->isZeroDarkWakeEnabled());
    EXPECT_TRUE(engine->isEDRClamped());
    EXPECT_EQ(engine->batteryState().chargeLimitPercent, 80);
    // The preset's limit is the controller's only; the stored setting is untouched.
    EXPECT_FALSE(defaults->integerForKey(kChargeLimitKey).has_value());
    EXPECT_EQ(engine->customChargeLimit(), 80.0);
}

TEST_F(PresetTest, ChargeLimitIsClampedStoredAndShownAtOnce) {
    start();
    struct Case {
        std::int64_t requested, applied;
    };
    // Below, above and inside the range of 50 to 100. The setting, the status line and the
    // platform call must all carry the clamped number, such as 50 for a request of 30.
    for (const Case c : {Case{30, 50}, Case{150, 100}, Case{65, 65}}) {
        platform->clearCalls();
        engine->setChargeLimit(c.requested);
        EXPECT_EQ(engine->customChargeLimit(), static_cast<double>(c.applied));
        EXPECT_EQ(defaults->integerForKey(kChargeLimitKey), c.applied);
        EXPECT_EQ(engine->statusMessage(), "Charge limit set to " + std::to_string(c.applied) + "%.");
        EXPECT_EQ(engine->batteryState().chargeLimitPercent, c.applied);
        const auto calls = platform->calls();
        // Stops the test here if the log is empty, since front() and back() below are undefined on
        // an empty vector.
        ASSERT_FALSE(calls.empty());
        // The limit reaches the controller before the tick samples anything, which is how the
        // battery state already shows the new value when the call returns.
        EXPECT_EQ(calls.front(), "setChargeLimit(" + std::to_string(c.applied) + ")");
        EXPECT_EQ(calls.back(), "processorTicks"); // a tick, not a full refresh
        EXPECT_TRUE(platform->callsNamed("sampleProcessFootprints").empty());
    }
}

TEST_F(PresetTest, DisplayModeIsStoredAndReadByTheNextEngine) {
    start();
    platform->clearCalls();
    engine->setMenuBarDisplayMode(MenuBarDisplayMode::battery);
    EXPECT_EQ(defaults->stringForKey(kMenuBarDisplayModeKey), "Battery %");
    EXPECT_TRUE(platform->calls().empty()); // no refresh follows
    EXPECT_EQ(engine->statusMessage(), "Ready");
    // With the first engine gone, the second can learn the mode only from the stored text,
    // "Battery %".
    engine.reset();
    start();
    EXPECT_EQ(engine->menuBarDisplayMode(), MenuBarDisplayMode::battery);
}

TEST_F(PresetTest, SettingsThatCannotBeSavedSaySoInTheStatusLine) {
    start();
    // A folder where the settings file belongs: nothing can be read or written there.
    std::filesystem::create_directories(home.root() / "settings.ini" / "keep");
    // Both settings share one file, so the two failed saves below are expected to give the same
    // reason after their own opening words.
    const std::string reason = (home.root() / "settings.ini").string() + ": Is a directory, so it was left as it is.";
    engine->setChargeLimit(65);
    // The failure takes the place of the usual "Charge limit set to 65%.", so the user is not told
    // of a success that would be lost at the next start.
    EXPECT_EQ(engine->statusMessage(), "Failed to save charge limit: " + reason);
    // In force for this run all the same.
    EXPECT_EQ(engine->customChargeLimit(), 65.0);
    engine->setMenuBarDisplayMode(MenuBarDisplayMode::cpu);
    EXPECT_EQ(engine->statusMessage(), "Failed to save menu bar metric: " + reason);
    EXPECT_EQ(engine->menuBarDisplayMode(), MenuBarDisplayMode::cpu);
    // The folder and its content must survive both attempts: a failed save may not clear away what
    // stands in its place.
    EXPECT_TRUE(std::filesystem::is_directory(home.root() / "settings.ini" / "keep"));
}

} // namespace
} // namespace corvane
