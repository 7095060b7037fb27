/*
 * Runs the throttle, unthrottle and pwm commands through the command-line interface and checks
 * both the printed answer and what happened to real processes. Each command gets a fresh
 * interface, but they share one scheduler engine, so a test can ask that engine afterwards whether
 * a duty cycle was left behind. Scheduling policy and process state are read from the system
 * instead, which shows whether a command really acted. Children must report "ready" before a test
 * relies on them.
 */
#include "CLI/CommandLineInterface.h"
#include "Platform/linux/LinuxProcessControl.h"
#include "Subsystems/ThreadScheduler.h"

#include "ChildProcess.h"
#include "fakes/FakeProcessControl.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sched.h>
#include <sstream>

using namespace corvane;
using namespace corvane::testing;
using namespace std::chrono_literals;

namespace {

// The scheduler on this system's process control, the only service these commands reach.
ThreadSchedulerEngine& scheduler() {
    // Built on first use and kept for the whole run, so the engine queried by a test is the one
    // its commands acted on.
    static ThreadSchedulerEngine engine(std::make_shared<LinuxProcessControl>());
    return engine;
}

std::string run(std::vector<std::string> args) {
    // The interface expects the program name first, as in argv, so callers pass only the command
    // and its operands.
    args.insert(args.begin(), "corvane");
    std::ostringstream out;
    CommandLineInterface cli(Services{.scheduler = []() -> ThreadScheduler& { return scheduler(); }}, nullptr);
    // True is expected for usage errors and refusals as well, so the result doesn't tell whether
    // the command succeeded; only the text does.
    EXPECT_TRUE(cli.run(args, out));
    return out.str();
}

TEST(SchedulerCommands, UsageAndRefusals) {
    const std::string own = std::to_string(getpid());
    struct Case {
        std::vector<std::string> args;
        std::string output;
    };
    // Operands must be whole integers in range: 2147483648 is one more than a 32-bit int holds and
    // gets the usage line instead of wrapping to a negative pid. A leading plus is accepted and
    // dropped from the answer. For pwm the pid is judged before the percent, so our own pid with
    // 100 is refused, not reported as uncapped.
    const Case cases[] = {
        {{"throttle"}, "Usage: Corvane throttle <pid>\n"},
        {{"throttle", "abc"}, "Usage: Corvane throttle <pid>\n"},
        {{"throttle", "12.5"}, "Usage: Corvane throttle <pid>\n"},
        {{"throttle", "2147483648"}, "Usage: Corvane throttle <pid>\n"},
        {{"unthrottle"}, "Usage: Corvane unthrottle <pid>\n"},
        {{"UNTHROTTLE", "1x"}, "Usage: Corvane unthrottle <pid>\n"},
        {{"pwm"}, "Usage: Corvane pwm <pid> <percent>\n"},
        {{"pwm", "5"}, "Usage: Corvane pwm <pid> <percent>\n"},
        {{"pwm", "5", "2.5"}, "Usage: Corvane pwm <pid> <percent>\n"},
        {{"pwm", "5", "20%"}, "Usage: Corvane pwm <pid> <percent>\n"},
        {{"pwm", "x", "20"}, "Usage: Corvane pwm <pid> <percent>\n"},
        // Pids naming no single other process: nothing is signalled or reprioritised.
        {{"throttle", "0"}, "Failed to throttle PID 0.\n"},
        {{"throttle", "-1"}, "Failed to throttle PID -1.\n"},
        {{"throttle", own}, "Failed to throttle PID " + own + ".\n"},
        {{"unthrottle", "-1"}, "Failed to unthrottle PID -1.\n"},
        {{"unthrottle", own}, "Failed to unthrottle PID " + own + ".\n"},
        {{"pwm", "-1", "30"}, "Failed to cap PID -1: not a process id.\n"},
        {{"pwm", "0", "0"}, "Failed to cap PID 0: not a process id.\n"},
        {{"pwm", "+" + own, "30"}, "Failed to cap PID " + own + ": that is Corvane itself.\n"},
        {{"pwm", own, "100"}, "Failed to cap PID " + own + ": that is Corvane itself.\n"},
    };
    for (const auto& c : cases) {
        // A row may hold the command alone, so the operand is added only when there is one.
        SCOPED_TRACE(c.args.front() + (c.args.size() > 1 ? " " + c.args[1] : ""));
        EXPECT_EQ(run(c.args), c.output);
    }
    // Pid 0 means the calling process here. The rows above named our own pid, and a throttle that
    // went through would have left us in SCHED_IDLE.
    EXPECT_EQ(sched_getscheduler(0), SCHED_OTHER);
    EXPECT_EQ(scheduler().getPWMDutyCycle(getpid()), std::nullopt);
}

TEST(SchedulerCommands, ActOnARealProcess) {
    ChildProcess child({helperPath("busy_threads"), "1"});
    // Waiting for this line means the helper is up and running before its policy is changed.
    ASSERT_EQ(child.readLine(), "ready");
    const Pid pid = child.pid();
    const std::string text = std::to_string(pid);

    EXPECT_EQ(run({"throttle", text}), "Pinned PID " + text + " to E-Cores (PRIO_DARWIN_BG).\n");
    // The answer speaks of E-Cores, but on Linux the visible effect is the idle scheduling policy.
    EXPECT_EQ(sched_getscheduler(pid), SCHED_IDLE);
    EXPECT_EQ(run({"unthrottle", "+" + text}), "Restored QoS priority for PID " + text + ".\n");
    EXPECT_EQ(sched_getscheduler(pid), SCHED_OTHER);
}

// What pwm answers without staying in the foreground: a percent that caps nothing, or a pid it may not signal.
TEST(SchedulerCommands, PwmThatReturnsAtOnce) {
    ChildProcess live({helperPath("busy_threads"), "1"});
    ASSERT_EQ(live.readLine(), "ready");
    // This child is killed below and not yet reaped, so its pid still exists but belongs to an
    // ended process.
    ChildProcess zombie({helperPath("busy_threads")});
    ASSERT_EQ(zombie.readLine(), "ready");
    ASSERT_TRUE(zombie.signal(SIGKILL));
    // The kill takes effect a little later, so the state is polled until the kernel reports a
    // zombie.
    ASSERT_TRUE(FakeProcessControl::eventually([&] { return processState(zombie.pid()) == 'Z'; }));
    std::string thread;
    // The task directory lists every thread of the child, and the main thread's id equals the pid.
    // Any other entry is an id that exists but names no process.
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(live.pid()) + "/task")) {
        if (entry.path().filename() != std::to_string(live.pid())) thread = entry.path().filename().string();
    }
    ASSERT_FALSE(thread.empty());
    std::ifstream pidMax("/proc/sys/kernel/pid_max");
    long long highest = 0;
    ASSERT_TRUE(pidMax >> highest);
    // Linux hands out pids below pid_max, so one above it can't belong to a process: a limit of
    // 32768 gives 32769.
    const std::string absent = std::to_string(highest + 1);
    const std::string alive = std::to_string(live.pid()), dead = std::to_string(zombie.pid());

    struct Case {
        std::string pid, percent, output;
        bool stopFirst; // we stop the live child first: an uncapping pwm must continue it
    };
    const std::string uncapped = ": a duty cycle needs a percent from 1 to 99.\n";
    // 0, 100, -5 and 150 all lie outside 1 to 99 and so cap nothing. The absent and dead rows
    // repeat with 0 to show that the pid is checked first: a bad pid is refused even when the
    // percent would cap nothing.
    const Case cases[] = {
        {alive, "0", "PID " + alive + " runs uncapped" + uncapped, true},
        {alive, "100", "PID " + alive + " runs uncapped" + uncapped, true},
        {alive, "-5", "PID " + alive + " runs uncapped" + uncapped, true},
        {alive, "150", "PID " + alive + " runs uncapped" + uncapped, false},
        {absent, "20", "Failed to cap PID " + absent + ": no such process.\n", false},
        {absent, "0", "Failed to cap PID " + absent + ": no such process.\n", false},
        {dead, "20", "Failed to cap PID " + dead + ": the process has already ended.\n", false},
        {dead, "0", "Failed to cap PID " + dead + ": the process has already ended.\n", false},
        {thread, "20", "Failed to cap PID " + thread + ": not a process id.\n", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pid + " " + c.percent);
        if (c.stopFirst) {
            ASSERT_TRUE(live.signal(SIGSTOP));
            // The stop must have landed before the command runs; otherwise the later check for a
            // running child could pass without anything having continued it.
            ASSERT_TRUE(FakeProcessControl::eventually([&] { return processState(live.pid()) == 'T'; }));
        }
        EXPECT_EQ(run({"pwm", c.pid, c.percent}), c.output);
        // Refusals send nothing, so a stopped process stays so; an uncapping pwm continues it.
        const bool uncapping = c.output.find("uncapped") != std::string::npos;
        if (c.stopFirst && uncapping) {
            EXPECT_TRUE(FakeProcessControl::eventually([&] { return processState(live.pid()) != 'T'; }));
        } else if (c.stopFirst) {
            EXPECT_EQ(processState(live.pid()), 'T');
            // The command left the child stopped, so the test continues it itself.
            ASSERT_TRUE(live.signal(SIGCONT));
        }
        // No row may leave a duty cycle registered, whether it was refused or ran uncapped.
        EXPECT_EQ(scheduler().getPWMDutyCycle(std::stoi(c.pid)), std::nullopt);
    }
}

} // namespace
