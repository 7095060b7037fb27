/*
 * Checks the sleep and radio engine when it works through pmset and ifconfig, and the two
 * command-line words that drive it. A fake runner answers each tool from a script and records the
 * calls, so the tests can compare exact commands, their order, the message and the resulting flag.
 * Rig scripts the starting state, builds the engine and empties the recording before a test acts.
 * The overlap test uses its own thread-safe runner instead, and the last test starts the real
 * executable. Tools are read by searching their text, so the spacing and letter case in the
 * scripted output matter.
 */
#include "CLI/SleepRadioCommands.h"
#include "Platform/linux/PosixCommandRunner.h"
#include "Subsystems/SleepRadioOptimizer.h"
#include "fakes/FakeCommandRunner.h"
#include "fakes/ThisMachine.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <sstream>
#include <thread>

using namespace corvane;
using corvane::testing::FakeCommandRunner;
using corvane::testing::RecordedCommand;

namespace {

// The engine's tool runs are expected to capture output and error text together, so the expected
// commands below carry this mode.
constexpr auto merged = CaptureMode::mergedOutputAndError;
const std::string pmset = "/usr/bin/pmset";
const std::string ifconfig = "/sbin/ifconfig";

RecordedCommand pm(std::vector<std::string> args) { return {pmset, std::move(args), merged}; }
RecordedCommand ifc(std::vector<std::string> args) { return {ifconfig, std::move(args), merged}; }

// The four settings in the order the setter must run them. "0" is used to engage zero dark-wake
// and "1" to restore standard sleep.
std::vector<RecordedCommand> wakeCommands(const std::string& value) {
    return {pm({"-a", "tcpkeepalive", value}), pm({"-a", "womp", value}), pm({"-a", "powernap", value}),
            pm({"-a", "proximitywake", value})};
}

// An engine whose creation read-back found the given states; the recording starts after it.
struct Rig {
    std::shared_ptr<FakeCommandRunner> runner = std::make_shared<FakeCommandRunner>();
    std::unique_ptr<SleepRadioOptimizerEngine> engine;

    // The arguments choose the state the tools report. Zero dark-wake needs "tcpkeepalive",
    // exactly eight spaces and a 0; the gated state needs output without the capitals "UP".
    explicit Rig(bool zeroDarkWake = false, bool awdlGated = false) {
        runner->answer(pmset, {"-g"}, FakeCommandRunner::output(zeroDarkWake ? " tcpkeepalive        0\n" : ""));
        runner->answer(ifconfig, {"awdl0"},
                       FakeCommandRunner::output(awdlGated ? "awdl0: flags=8802<BROADCAST>\n" : "flags=<UP>\n"));
        engine = std::make_unique<SleepRadioOptimizerEngine>(runner);
        runner->clear();
    }
};

} // namespace

// The status report creates the engine and checks at once: each tool runs once, not twice.
TEST(SleepRadioOptimizer, EachToolRunsOnceForCreationAndAFirstCheck) {
    struct Case {
        const char* what;
        bool checkFirst;
    };
    // Both rows must end with the same two tool runs, whether a check comes before the flags are
    // read or not.
    for (const Case& c : {Case{"check, then read", true}, Case{"read without a check", false}}) {
        SCOPED_TRACE(c.what);
        auto runner = std::make_shared<FakeCommandRunner>();
        runner->answer(pmset, {"-g"}, FakeCommandRunner::output("Currently in use:\n tcpkeepalive        0\n"));
        runner->answer(ifconfig, {"awdl0"}, FakeCommandRunner::output("awdl0: flags=8802<BROADCAST,SIMPLEX>\n"));
        SleepRadioOptimizerEngine engine(runner);
        // Creating the engine runs no tool; the first check or the first flag read does.
        EXPECT_TRUE(runner->calls().empty());
        if (c.checkFirst) engine.checkCurrentStatus();
        EXPECT_TRUE(engine.isZeroDarkWakeEnabled());
        EXPECT_TRUE(engine.isAWDLGated());
        // Two runs serve the check and both flag reads together, pmset before ifconfig. Without
        // keeping the first result, each getter would start the tools again.
        EXPECT_EQ(runner->calls(), (std::vector<RecordedCommand>{pm({"-g"}), ifc({"awdl0"})}));
        // A later check reads again.
        engine.checkCurrentStatus();
        // Two runs from the first read and two more from the explicit check, which does not settle
        // for the kept result.
        EXPECT_EQ(runner->calls().size(), 4u);
    }
}

// Both rules are plain substring searches in the output. Zero dark-wake is on when the keep-alive
// text with its eight spaces and 0 occurs anywhere, so text after the zero does no harm. The
// interface counts as gated when "UP" is absent.
TEST(SleepRadioOptimizer, ReadBackSubstringRules) {
    struct Case {
        const char* name;
        CommandResult pmsetOutput;
        CommandResult ifconfigOutput;
        bool zeroDarkWake;
        bool awdlGated;
    };
    // Exit status plays no part in the reading. An ifconfig that could not be run offers no "UP"
    // and reads as gated, while the failed one whose text says "SETUP" contains those two letters
    // and reads as not gated.
    const Case cases[] = {
        {"keep-alive on, interface up", FakeCommandRunner::output(" tcpkeepalive        1\n"),
         FakeCommandRunner::output("awdl0: flags=8843<UP,BROADCAST,RUNNING>\n"), false, false},
        {"keep-alive off, interface down", FakeCommandRunner::output(" tcpkeepalive        0\n"),
         FakeCommandRunner::output("awdl0: flags=8802<BROADCAST,SIMPLEX>\n"), true, true},
        {"seven spaces", FakeCommandRunner::output("tcpkeepalive       0"), FakeCommandRunner::output("UP"), false,
         false},
        {"nine spaces", FakeCommandRunner::output("tcpkeepalive         0"), FakeCommandRunner::output("UP"), false,
         false},
        {"a tab", FakeCommandRunner::output("tcpkeepalive\t0"), FakeCommandRunner::output("UP"), false, false},
        {"trailing text after the zero", FakeCommandRunner::output("tcpkeepalive        0 (sleep prevented)"),
         FakeCommandRunner::output("UP"), true, false},
        {"lower-case up does not count", FakeCommandRunner::output(""), FakeCommandRunner::output("flags=<up>"), false,
         true},
        {"tools cannot be run", FakeCommandRunner::notStarted(), FakeCommandRunner::notStarted(), false, true},
        {"error text without UP", FakeCommandRunner::output("", 1),
         FakeCommandRunner::output("ifconfig: interface awdl0 does not exist\n", 1), false, true},
        {"error text holding UP", FakeCommandRunner::output("", 1),
         FakeCommandRunner::output("SIOCGIFFLAGS: SETUP failed\n", 1), false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto runner = std::make_shared<FakeCommandRunner>();
        runner->answer(pmset, {"-g"}, c.pmsetOutput);
        runner->answer(ifconfig, {"awdl0"}, c.ifconfigOutput);
        SleepRadioOptimizerEngine engine(runner);
        EXPECT_EQ(engine.isZeroDarkWakeEnabled(), c.zeroDarkWake);
        EXPECT_EQ(engine.isAWDLGated(), c.awdlGated);
    }
}

TEST(SleepRadioOptimizer, SettersRunExactCommandsInOrder) {
    struct Case {
        const char* name;
        bool zeroDarkWake; // which setter
        bool value;
        // The complete list of commands expected, so an extra or missing run fails the row just as
        // a wrong argument does.
        std::vector<RecordedCommand> commands;
        std::string message;
    };
    const Case cases[] = {
        {"zero dark-wake on", true, true, wakeCommands("0"),
         "Zero dark-wake sleep engaged. tcpkeepalive, womp, and powernap disabled."},
        {"zero dark-wake off", true, false, wakeCommands("1"), "Standard sleep mode restored."},
        {"gate",
         false,
         true,
         {ifc({"awdl0", "down"})},
         "AWDL radio gated (awdl0 down). Wi-Fi channel hopping eliminated."},
        {"ungate", false, false, {ifc({"awdl0", "up"})}, "AWDL restored (AirDrop/Sidecar active)."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Start from the opposite state so the flag visibly moves.
        Rig rig(c.zeroDarkWake && !c.value, !c.zeroDarkWake && !c.value);
        // Output of the setting commands is ignored, even when it looks like an error.
        rig.runner->setDefault(FakeCommandRunner::output("Warning: something odd\n"));
        const auto result =
            c.zeroDarkWake ? rig.engine->setZeroDarkWakeSleep(c.value) : rig.engine->setAWDLGated(c.value);
        // Success follows from the commands ending normally; the odd warning text set as the
        // default output does not count against them.
        EXPECT_TRUE(result.success);
        EXPECT_EQ(result.message, c.message);
        // Compared before the flag is read, so that nothing a flag read might run can enter the
        // list.
        EXPECT_EQ(rig.runner->calls(), c.commands);
        EXPECT_EQ(c.zeroDarkWake ? rig.engine->isZeroDarkWakeEnabled() : rig.engine->isAWDLGated(), c.value);
    }
}

// The setter stops at the first command that fails and names the setting it was on. Commands
// already run are not undone, and the flag keeps its old value.
TEST(SleepRadioOptimizer, FailedCommandIsReportedAndLeavesTheFlag) {
    struct Case {
        const char* name;
        bool zeroDarkWake;
        bool value;
        RecordedCommand failing;
        CommandResult failure;
        // The commands up to and including the failing one. When womp is refused, the list is
        // tcpkeepalive and womp, and powernap and proximitywake must not follow.
        std::vector<RecordedCommand> commandsRun;
        std::string message;
    };
    const auto on = wakeCommands("0");
    const auto off = wakeCommands("1");
    // The rows cover four ways a run can fail, each with its own wording: not started, a non-zero
    // exit status, no status at all because a signal ended it, and the fourth field set because it
    // ran out of time. That last row has no exit status either, so the time-out has to be
    // recognised ahead of the signal.
    const Case cases[] = {
        {"pmset missing",
         true,
         true,
         on[0],
         FakeCommandRunner::notStarted(),
         {on[0]},
         "Failed to set tcpkeepalive: /usr/bin/pmset could not be started."},
        {"womp refused",
         true,
         true,
         on[1],
         FakeCommandRunner::output("pmset: must be root\n", 1),
         {on[0], on[1]},
         "Failed to set womp: /usr/bin/pmset exited with status 1."},
        {"last one refused while restoring", true, false, off[3], FakeCommandRunner::output("", 2), off,
         "Failed to set proximitywake: /usr/bin/pmset exited with status 2."},
        {"pmset killed",
         true,
         true,
         on[2],
         CommandResult{true, std::nullopt, ""},
         {on[0], on[1], on[2]},
         "Failed to set powernap: /usr/bin/pmset was ended by a signal."},
        {"pmset past its time", true, true, on[3], CommandResult{true, std::nullopt, "", true}, on,
         "Failed to set proximitywake: /usr/bin/pmset did not finish."},
        {"ifconfig missing",
         false,
         true,
         ifc({"awdl0", "down"}),
         FakeCommandRunner::notStarted(),
         {ifc({"awdl0", "down"})},
         "Failed to take down awdl0: /sbin/ifconfig could not be started."},
        {"interface absent",
         false,
         false,
         ifc({"awdl0", "up"}),
         FakeCommandRunner::output("ifconfig: interface awdl0 does not exist\n", 1),
         {ifc({"awdl0", "up"})},
         "Failed to bring up awdl0: /sbin/ifconfig exited with status 1."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const bool before = !c.value;
        // The flag under test starts opposite to the requested value, and the other one starts
        // false. A flag that moved despite the failure would therefore show.
        Rig rig(c.zeroDarkWake ? before : false, c.zeroDarkWake ? false : before);
        // Just this one command, matched by path and arguments, gets the failure; the commands
        // before it succeed and let the sequence reach it.
        rig.runner->answer(c.failing.launchPath, c.failing.arguments, c.failure);
        const auto result =
            c.zeroDarkWake ? rig.engine->setZeroDarkWakeSleep(c.value) : rig.engine->setAWDLGated(c.value);
        EXPECT_FALSE(result.success);
        EXPECT_EQ(result.message, c.message);
        EXPECT_EQ(rig.runner->calls(), c.commandsRun);
        // This holds even when the last of four commands fails: after three settings have been
        // restored, zero dark-wake still reads as on.
        EXPECT_EQ(c.zeroDarkWake ? rig.engine->isZeroDarkWakeEnabled() : rig.engine->isAWDLGated(), before);
    }
}

namespace {

// Counts how many runs overlap, to show the engine's lock spans its tool runs.
class OverlapRecorder final : public CommandRunner {
public:
    CommandResult run(const std::string& path, const std::vector<std::string>& args, CaptureMode) override {
        // Counts this run in and raises the maximum if needed. A failed exchange reloads seen with
        // the current maximum, so the loop ends once the stored value is at least now. If two runs
        // overlap, the second gets 2 and the maximum becomes 2.
        const int now = ++inFlight_;
        int seen = maxInFlight.load();
        while (now > seen && !maxInFlight.compare_exchange_weak(seen, now)) {}
        // Keeps the run open for a while, so that runs from different threads would overlap in
        // practice if the engine did not hold its lock.
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        {
            // The list needs its own lock because the recorder must survive the very overlap it is
            // there to detect.
            std::lock_guard lock(mutex_);
            // Keeps the path and the second argument, which is the setting's name for pmset: "-a
            // womp 0" becomes "/usr/bin/pmset womp". A run with one argument, such as "-g", is
            // recorded as the bare path.
            order_.push_back(path + (args.size() > 1 ? " " + args[1] : ""));
        }
        --inFlight_;
        return {true, 0, ""};
    }
    CommandResult runAndWait(const std::string&) override { return {}; }
    // Returns a copy made under the lock, so the caller can walk it without holding anything.
    std::vector<std::string> order() {
        std::lock_guard lock(mutex_);
        return order_;
    }
    std::atomic<int> maxInFlight{0};

private:
    std::atomic<int> inFlight_{0};
    std::mutex mutex_;
    std::vector<std::string> order_;
};

} // namespace

TEST(SleepRadioOptimizer, OperationsNeverInterleaveTheirCommands) {
    auto runner = std::make_shared<OverlapRecorder>();
    SleepRadioOptimizerEngine engine(runner);
    std::vector<std::thread> threads;
    // Threads 0 and 3 set zero dark-wake, thread 1 the gate, and thread 2 checks the status. Each
    // makes five rounds, and the setters alternate between on and off, starting with on.
    for (int i = 0; i < 4; ++i) {
        // The index is captured by value because the loop goes on changing it; the engine is
        // captured by reference and outlives the threads, which are joined below.
        threads.emplace_back([&, i] {
            for (int k = 0; k < 5; ++k) {
                if (i % 3 == 0)
                    engine.setZeroDarkWakeSleep(k % 2 == 0);
                else if (i % 3 == 1)
                    engine.setAWDLGated(k % 2 == 0);
                else
                    engine.checkCurrentStatus();
                (void)engine.isAWDLGated();
            }
        });
    }
    // All threads must be done before the maximum and the order are read, otherwise a sequence
    // could still be half recorded.
    for (auto& thread : threads) thread.join();
    // Exactly 1 says two things: runs did take place, and no two of them overlapped.
    EXPECT_EQ(runner->maxInFlight.load(), 1);
    // Every tcpkeepalive is followed directly by the other three settings.
    const auto order = runner->order();
    // The maximum alone would miss a lock taken per command, where single runs do not overlap but
    // another operation slips in between. Checking the neighbours of each tcpkeepalive shows that
    // the lock spans the whole sequence.
    for (std::size_t i = 0; i < order.size(); ++i) {
        if (order[i] != pmset + " tcpkeepalive") continue;
        // Guards the three indexed reads that follow against a sequence cut short at the end of
        // the list.
        ASSERT_LT(i + 3, order.size());
        EXPECT_EQ(order[i + 1], pmset + " womp");
        EXPECT_EQ(order[i + 2], pmset + " powernap");
        EXPECT_EQ(order[i + 3], pmset + " proximitywake");
    }
}

// Words are compared without regard to case, and a word that is not recognised selects the off
// side instead of raising an error.
TEST(SleepRadioCommands, WordTables) {
    struct Case {
        bool zeroDarkWake;
        const char* word;
        RecordedCommand firstCommand;
    };
    // For zero dark-wake, "on" and "true" engage it; "yes", "1" and the misspelt "onn" all restore
    // standard sleep. For the radio, "gate", "down" and "on" take the interface down, and others
    // such as "gated" bring it up.
    const Case cases[] = {
        {true, "on", pm({"-a", "tcpkeepalive", "0"})},
        {true, "ON", pm({"-a", "tcpkeepalive", "0"})},
        {true, "true", pm({"-a", "tcpkeepalive", "0"})},
        {true, "True", pm({"-a", "tcpkeepalive", "0"})},
        {true, "off", pm({"-a", "tcpkeepalive", "1"})},
        {true, "yes", pm({"-a", "tcpkeepalive", "1"})},
        {true, "onn", pm({"-a", "tcpkeepalive", "1"})},
        {true, "1", pm({"-a", "tcpkeepalive", "1"})},
        {false, "gate", ifc({"awdl0", "down"})},
        {false, "GATE", ifc({"awdl0", "down"})},
        {false, "down", ifc({"awdl0", "down"})},
        {false, "on", ifc({"awdl0", "down"})},
        {false, "ungate", ifc({"awdl0", "up"})},
        {false, "up", ifc({"awdl0", "up"})},
        {false, "off", ifc({"awdl0", "up"})},
        {false, "gated", ifc({"awdl0", "up"})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.word);
        Rig rig;
        std::ostringstream out;
        // The commands take a function that yields the engine, not the engine itself, so they can
        // put off obtaining it until they need it.
        auto source = [&]() -> SleepRadioOptimizerEngine& { return *rig.engine; };
        // The zero dark-wake call gets a second word to show that it is ignored.
        if (c.zeroDarkWake)
            runZeroDarkWakeCommand(source, {c.word, "extra"}, out);
        else
            runAWDLCommand(source, {c.word}, out);
        const auto calls = rig.runner->calls();
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls.front(), c.firstCommand);
        // One line: the setter's own message.
        const bool on = c.firstCommand.arguments.back() == "0" || c.firstCommand.arguments.back() == "down";
        // The expected side comes from the first command's last argument, "0" or "down" meaning
        // on, so the word table needs no extra column for the message.
        const std::string expected =
            c.zeroDarkWake ? (on ? "Zero dark-wake sleep engaged. tcpkeepalive, womp, and powernap disabled.\n"
                                 : "Standard sleep mode restored.\n")
                           : (on ? "AWDL radio gated (awdl0 down). Wi-Fi channel hopping eliminated.\n"
                                 : "AWDL restored (AirDrop/Sidecar active).\n");
        EXPECT_EQ(out.str(), expected);
    }
}

TEST(SleepRadioCommands, UsageWithoutArgumentAndFailureLinePrinted) {
    bool obtained = false;
    Rig rig;
    auto source = [&]() -> SleepRadioOptimizerEngine& {
        // Records that a command asked for the engine, which the usage path below must not do.
        obtained = true;
        return *rig.engine;
    };
    std::ostringstream out;
    runZeroDarkWakeCommand(source, {}, out);
    runAWDLCommand(source, {}, out);
    EXPECT_EQ(out.str(), "Usage: Corvane zero-dark-wake <on|off>\nUsage: Corvane awdl <gate|ungate>\n");
    // Printing the usage text must not obtain the engine, since building and reading one just to
    // show help would be wasted work.
    EXPECT_FALSE(obtained);

    // Answers for pmset whatever its arguments are, so the first setting already fails.
    rig.runner->answerPath(pmset, FakeCommandRunner::notStarted());
    std::ostringstream failure;
    // A failure goes to the same stream as a success, as a single line holding the setter's
    // message.
    runZeroDarkWakeCommand(source, {"on"}, failure);
    EXPECT_EQ(failure.str(), "Failed to set tcpkeepalive: /usr/bin/pmset could not be started.\n");
}

// On a machine without network wake sources or a Wi-Fi radio (this one), both commands say so.
TEST(SleepRadioCommands, RealExecutableSaysThereIsNothingToSwitch) {
    // With a real wake source or P2P device present, the commands below would change this
    // machine's settings and print other messages, so the test steps aside.
    if (corvane::testing::machineHasNetworkWakeSource() || corvane::testing::machineHasPeerToPeerDevice()) {
        GTEST_SKIP() << "this machine has network wake sources or a P2P device; the guest tests cover them";
    }
    // A real runner, because this test starts the built program as a separate process.
    PosixCommandRunner runner;
    const auto result = runner.run(CORVANE_EXECUTABLE, {"zero-dark-wake", "on"}, CaptureMode::standardOutput);
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.output, "No network wake source on this machine: nothing to turn off.\n");
    const auto gate = runner.run(CORVANE_EXECUTABLE, {"awdl", "gate"}, CaptureMode::standardOutput);
    EXPECT_EQ(gate.output, "No Wi-Fi peer-to-peer device on this machine.\n");
    // The command word is accepted in capitals, and without an argument it gives the usage line.
    const auto usage = runner.run(CORVANE_EXECUTABLE, {"AWDL"}, CaptureMode::standardOutput);
    EXPECT_EQ(usage.output, "Usage: Corvane awdl <gate|ungate>\n");
}
