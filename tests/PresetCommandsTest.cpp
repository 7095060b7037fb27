// The preset, charge-limit and menubar-metric commands on fake platform engines and a private settings store.
#include "CLI/CommandLineInterface.h"
#include "Engine/CorvaneEngine.h"
#include "Engine/GLibEventLoop.h"
#include "fakes/FakePlatformEngines.h"
#include "fakes/FakeServices.h"
#include "fakes/ManualEventLoop.h"
#include "fakes/TempTree.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <sstream>

namespace corvane {
namespace {

using ::testing::ElementsAre;
using testing::FakePlatformEngines;
using testing::ManualEventLoop;
using testing::TempTree;

// Each run() builds a new command line, while commandEngine stays for the whole test, so a check
// made after a command sees the engine that command used. The settings pass between test and
// command through one ini file under the temporary home, and platform calls through the log of the
// shared fake.
class PresetCommandsTest : public ::testing::Test {
protected:
    // services() reads this pointer at every call, so a test may swap in a new fake, but only the
    // next engine created will use it.
    std::shared_ptr<FakePlatformEngines> platform = std::make_shared<FakePlatformEngines>();
    std::shared_ptr<ManualEventLoop> loop = std::make_shared<ManualEventLoop>();
    TempTree home;
    // Starts as the manual loop; a test that needs real timers assigns another loop here before
    // its first command, since the engine receives the loop when it is created.
    std::shared_ptr<EventLoop> mainLoop = loop;
    // The command line's engine: created by the first command that needs one, like the shared one.
    std::unique_ptr<CorvaneEngine> commandEngine;

    // The engine goes first and the fake's reclamation threads are joined next, so neither is
    // still at work when the fixture's members are destroyed.
    void TearDown() override {
        commandEngine.reset();
        platform->joinReclamations();
    }

    // Makes a new FileUserDefaults on the same path at each call, but hands over the same platform
    // and loop. The command line and the engine therefore have separate settings objects and meet
    // only in the file.
    Services services() {
        return testing::fakeServices(
            platform, std::make_shared<FileUserDefaults>(home.root() / "corvane" / "settings.ini"), mainLoop);
    }
    // Creates the engine on first use from whatever platform, loop and settings hold at that
    // moment, so a test must prepare them before the command runs. Later calls return the same
    // engine until commandEngine is reset.
    CorvaneEngine& engine() {
        if (!commandEngine) commandEngine = CorvaneEngine::create(services());
        return *commandEngine;
    }
    // Puts the program name in front of the words, as in a real argument list, and returns what
    // was printed. A false result from the command line is recorded as a test failure, but the
    // output is still returned for comparison.
    std::string run(std::vector<std::string> words) {
        words.insert(words.begin(), "corvane");
        std::ostringstream out;
        // The engine is passed as a function, so a command that never calls it leaves the
        // platform's call log empty; several tests below rely on that.
        CommandLineInterface cli(services(), [this]() -> CorvaneEngine& { return engine(); });
        EXPECT_TRUE(cli.run(words, out));
        return out.str();
    }
    // Returns a new object at each call, so a check after a command is not answered by an object
    // made before it.
    FileUserDefaults settings() { return FileUserDefaults(home.root() / "corvane" / "settings.ini"); }
};

TEST_F(PresetCommandsTest, PresetWithoutANameListsThemAndStartsNothing) {
    EXPECT_EQ(run({"preset"}), "Available presets: balanced, road-warrior, gaming, dev, ludicrous\n");
    EXPECT_EQ(run({"profile"}), "Available presets: balanced, road-warrior, gaming, dev, ludicrous\n");
    // Creating an engine refreshes at once and so leaves calls in the log; an empty log therefore
    // shows that none was created.
    EXPECT_TRUE(platform->calls().empty());
}

TEST_F(PresetCommandsTest, UnknownPresetIsEchoedLowerCased) {
    EXPECT_EQ(run({"preset", "TURBO"}),
              "Unknown preset 'turbo'. Choices: balanced, road-warrior, gaming, dev, ludicrous.\n");
    EXPECT_TRUE(platform->calls().empty());
}

TEST_F(PresetCommandsTest, EveryPresetNameAppliesItsPresetThroughTheEngine) {
    struct Case {
        std::string word;
        CorvanePreset preset;
        std::string line;
    };
    for (const Case& c : {
             Case{"Balanced", CorvanePreset::balanced, "Applied Balanced Preset.\n"},
             Case{"road-warrior", CorvanePreset::roadWarrior,
                  "Applied Road Warrior (Zero Dark-Wake & E-Core Pinning) Preset.\n"},
             Case{"CLAMSHELL", CorvanePreset::roadWarrior,
                  "Applied Road Warrior (Zero Dark-Wake & E-Core Pinning) Preset.\n"},
             Case{"gaming", CorvanePreset::lowLatencyGaming, "Applied Low Latency Shield (AWDL Gated) Preset.\n"},
             Case{"dev", CorvanePreset::devDocker, "Applied Dev Docker Preset.\n"},
             Case{"docker", CorvanePreset::devDocker, "Applied Dev Docker Preset.\n"},
             Case{"ludicrous", CorvanePreset::ludicrousSpeed, "Applied Ludicrous Speed Preset.\n"},
         }) {
        // Without a new engine for each case, CLAMSHELL would pass on the state left by
        // road-warrior, and docker on that left by dev, even if the word did nothing.
        commandEngine.reset();
        EXPECT_EQ(run({"PRESET", c.word}), c.line) << c.word;
        // engine() returns the engine the command has just created, so this reads the command's
        // own result.
        EXPECT_EQ(engine().currentPreset(), c.preset) << c.word;
    }
}

TEST_F(PresetCommandsTest, APresetSaysWhichStepsFailedAfterItsLine) {
    struct Case {
        const char* word;
        // Runs on a new fake before the engine exists, so that the start-up refresh already sees
        // the processes and machines it sets.
        std::function<void(FakePlatformEngines&)> breakSteps;
        std::string output;
    };
    const Case cases[] = {
        {"gaming",
         [](auto& p) {
             // An empty profile stands for a system without power profiles. The radio step runs
             // before the profile step, so its failure is printed first.
             p.profile = {};
             p.sleepRadioAnswer = {false, "Failed to take down awdl0: not authorised."};
         },
         "Applied Low Latency Shield (AWDL Gated) Preset.\nFailed to take down awdl0: not authorised.\n"
         "Power profile not set: this system has no power profiles.\n"},
        // A process's name reaches the terminal with its control characters made harmless.
        {"road-warrior",
         [](auto& p) {
             // Only the escape byte is replaced, by U+FFFD; the printable [2J after it stays in
             // the output.
             p.processes = {{.pid = 7, .name = "evil\x1b[2J"}};
             // With an empty reason the line ends after the PID instead of going on with a colon.
             p.refusals["pinToECores(7)"] = {false, ""};
         },
         "Applied Road Warrior (Zero Dark-Wake & E-Core Pinning) Preset.\nFailed to pin evil\uFFFD[2J (PID 7).\n"},
        // A reclamation that fails says so once it has finished, before the command ends.
        {"dev",
         [](auto& p) {
             p.vms = {{.pid = 9, .name = "colima"}};
             p.refusals["triggerLiveReclamation(colima)"] = {false, "Reclaim failed for colima: no balloon."};
         },
         "Applied Dev Docker Preset.\nReclaim failed for colima: no balloon.\n"},
        {"dev", [](auto&) {}, "Applied Dev Docker Preset.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.word);
        // The order matters: the old engine goes, then the old fake's threads are joined, and only
        // then is the fake replaced.
        commandEngine.reset();
        platform->joinReclamations();
        platform = std::make_shared<FakePlatformEngines>();
        c.breakSteps(*platform);
        EXPECT_EQ(run({"preset", c.word}), c.output);
    }
}

TEST_F(PresetCommandsTest, PresetStartsTheEngineWithTheStoredLimitFirst) {
    ASSERT_TRUE(settings().setInteger(kChargeLimitKey, 70));
    run({"preset", "balanced"});
    const auto limits = platform->callsNamed("setChargeLimit");
    // The engine applies the stored 70 when it is created, then Balanced sets its own 80. With 70
    // as the first call of all, the stored limit is in force before anything is sampled.
    EXPECT_THAT(limits, ElementsAre("setChargeLimit(70)", "setChargeLimit(80)"));
    EXPECT_EQ(platform->calls().front(), "setChargeLimit(70)");
}

TEST_F(PresetCommandsTest, DevDockerWaitsForEveryReclamationBeforeReturning) {
    platform->vms = {{.pid = 9, .name = "colima"}, {.pid = 10, .name = "lima"}};
    EXPECT_EQ(run({"preset", "dev"}), "Applied Dev Docker Preset.\n");
    // Completions are counted off on the main loop, so zero here means the command ran that loop
    // until both had been delivered.
    EXPECT_EQ(engine().pendingReclamations(), 0u);
    // The two reclamations run on threads of their own and may end in either order; the status
    // line keeps whichever was delivered last.
    EXPECT_THAT(engine().statusMessage(), ::testing::AnyOf("reclaimed colima", "reclaimed lima"));
}

TEST_F(PresetCommandsTest, WaitingForReclamationsTakesNoFurtherSamples) {
    // The real main loop, so the one-second timer would fire during a longer wait.
    mainLoop = std::make_shared<GLibEventLoop>();
    platform->vms = {{.pid = 9, .name = "colima"}};
    // 1500 ms is longer than the timer's 1000 ms period, so a running timer would fire once during
    // the wait and add a third sampleClusterPower.
    platform->reclamationTime = std::chrono::milliseconds(1500);
    EXPECT_EQ(run({"preset", "dev"}), "Applied Dev Docker Preset.\n");
    EXPECT_EQ(engine().statusMessage(), "reclaimed colima");
    // One refresh at start-up and one closing the preset; none from the timer.
    EXPECT_EQ(platform->callsNamed("sampleClusterPower").size(), 2u);
}

// One row of the table below. An empty optional means that the key is absent from the settings,
// and an empty limitCalls means the controller was never asked to change its limit.
struct ChargeLimitCase {
    std::vector<std::string> args;
    std::optional<std::int64_t> stored; // before the command
    std::string output;
    std::optional<std::int64_t> storedAfter;
    std::vector<std::string> limitCalls;
};

class ChargeLimitCommandTest : public PresetCommandsTest, public ::testing::WithParamInterface<ChargeLimitCase> {};

TEST_P(ChargeLimitCommandTest, SetsClampedOrShowsTheLimitInForce) {
    const auto& c = GetParam();
    if (c.stored) {
        ASSERT_TRUE(settings().setInteger(kChargeLimitKey, *c.stored));
    }
    std::vector<std::string> words{"charge-limit"};
    words.insert(words.end(), c.args.begin(), c.args.end());
    EXPECT_EQ(run(words), c.output);
    EXPECT_EQ(settings().integerForKey(kChargeLimitKey), c.storedAfter);
    // The whole list is compared, so a limit applied at engine start-up would show up here as an
    // extra call. The rows that only display a limit expect none, even with 65 or 60 stored.
    EXPECT_EQ(platform->callsNamed("setChargeLimit"), c.limitCalls);
    // Answering never samples the battery (which could run the pmset hook).
    EXPECT_TRUE(platform->callsNamed("sampleBatteryState").empty());
}

// Begins with the percent sign because it is appended straight to the number: "60" + kUsage reads
// "60%. Usage: ...".
const std::string kUsage = "%. Usage: Corvane charge-limit <50-100>\n";

// 20 and 120 are clamped to 50 and 100, and the clamped value is what gets stored. "+75" counts as
// a number and the word after it is ignored, but "80%" does not, so it only shows the limit; the
// row with 65 stored proves that the number shown is not taken from the argument. A stored 45 lies
// below 50, so the controller's 80 is shown and the 45 stays in the file.
INSTANTIATE_TEST_SUITE_P(
    Table, ChargeLimitCommandTest,
    ::testing::Values(
        ChargeLimitCase{{"20"}, std::nullopt, "Hardware charge limit set to 50%.\n", 50, {"setChargeLimit(50)"}},
        ChargeLimitCase{{"120"}, std::nullopt, "Hardware charge limit set to 100%.\n", 100, {"setChargeLimit(100)"}},
        ChargeLimitCase{
            {"+75", "extra"}, std::nullopt, "Hardware charge limit set to 75%.\n", 75, {"setChargeLimit(75)"}},
        ChargeLimitCase{{"80%"}, std::nullopt, "Current charge limit: 80" + kUsage, std::nullopt, {}},
        ChargeLimitCase{{"80%"}, 65, "Current charge limit: 65" + kUsage, 65, {}},
        ChargeLimitCase{{}, 60, "Current charge limit: 60" + kUsage, 60, {}},
        // A stored value the engine would not apply leaves the controller's limit in force.
        ChargeLimitCase{{}, 45, "Current charge limit: 80" + kUsage, 45, {}},
        ChargeLimitCase{{}, std::nullopt, "Current charge limit: 80" + kUsage, std::nullopt, {}}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

TEST_F(PresetCommandsTest, ARefusedChargeLimitSaysSoAndIsStillStored) {
    platform->chargeLimitAnswer = {false, "Failed to set charge limit: not authorised."};
    EXPECT_EQ(run({"charge-limit", "60"}), "Failed to set charge limit: not authorised.\n");
    // The setting is kept although the controller refused it, so 60 is what the next engine will
    // find.
    EXPECT_EQ(settings().integerForKey(kChargeLimitKey), 60);
}

TEST_F(PresetCommandsTest, ChargeLimitWithAStringStoredShowsTheControllersLimit) {
    // Set to 90 so that the answer cannot be mistaken for the 80 the other rows get from an
    // unchanged fake.
    platform->chargeLimit = 90;
    // Written as raw text because setInteger could not store a word. The value does not read as an
    // integer, so the command falls back to the controller's limit.
    home.write("corvane/settings.ini", "[Defaults]\nCorvane.ChargeLimitPercent=lots\n");
    EXPECT_EQ(run({"charge-limit"}), "Current charge limit: 90" + kUsage);
}

// The stored values are the modes' display texts, such as "RAM %", not the words typed on the
// command line.
struct MetricCase {
    std::vector<std::string> args;
    std::optional<std::string> stored;
    std::string output;
    std::optional<std::string> storedAfter;
};

class MenuBarMetricCommandTest : public PresetCommandsTest, public ::testing::WithParamInterface<MetricCase> {};

TEST_P(MenuBarMetricCommandTest, StoresTheChosenModeOrShowsTheStoredText) {
    const auto& c = GetParam();
    if (c.stored) {
        ASSERT_TRUE(settings().setString(kMenuBarDisplayModeKey, *c.stored));
    }
    std::vector<std::string> words{"menubar-metric"};
    words.insert(words.end(), c.args.begin(), c.args.end());
    EXPECT_EQ(run(words), c.output);
    EXPECT_EQ(settings().stringForKey(kMenuBarDisplayModeKey), c.storedAfter);
    // Both setting and showing the metric work on the settings file alone, without starting an
    // engine.
    EXPECT_TRUE(platform->calls().empty());
}

const std::string kOptions = ". Options: watts, cpu, ram, battery, temp\n";

// Words match in any case, and several lead to one mode: mem and ram, batt and battery, temp and
// temperature. An unknown word such as fan selects Watts, even over a stored "CPU %". With no word
// the stored text is repeated as it is, so "Temperature" is shown and kept although the mode
// itself is stored as "Temp".
INSTANTIATE_TEST_SUITE_P(
    Table, MenuBarMetricCommandTest,
    ::testing::Values(MetricCase{{"mem"}, std::nullopt, "Menu bar display metric set to: RAM %\n", "RAM %"},
                      MetricCase{{"RAM"}, std::nullopt, "Menu bar display metric set to: RAM %\n", "RAM %"},
                      MetricCase{{"cpu"}, std::nullopt, "Menu bar display metric set to: CPU %\n", "CPU %"},
                      MetricCase{{"Batt"}, std::nullopt, "Menu bar display metric set to: Battery %\n", "Battery %"},
                      MetricCase{{"battery"}, std::nullopt, "Menu bar display metric set to: Battery %\n", "Battery %"},
                      MetricCase{{"temperature"}, "CPU %", "Menu bar display metric set to: Temp\n", "Temp"},
                      MetricCase{{"TEMP"}, std::nullopt, "Menu bar display metric set to: Temp\n", "Temp"},
                      MetricCase{{"fan"}, "CPU %", "Menu bar display metric set to: Watts\n", "Watts"},
                      MetricCase{{}, std::nullopt, "Current menu bar metric: Watts" + kOptions, std::nullopt},
                      MetricCase{{}, "Temperature", "Current menu bar metric: Temperature" + kOptions, "Temperature"},
                      MetricCase{{}, "CPU %", "Current menu bar metric: CPU %" + kOptions, "CPU %"}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

} // namespace
} // namespace corvane
