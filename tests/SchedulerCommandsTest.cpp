#include "CLI/CommandLineInterface.h"
#include "Subsystems/ThreadScheduler.h"

#include "ChildProcess.h"
#include "fakes/FakeProcessControl.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <sstream>

using namespace corvane;
using namespace corvane::testing;
using namespace std::chrono_literals;

namespace {

std::string run(std::vector<std::string> args) {
    args.insert(args.begin(), "corvane");
    std::ostringstream out;
    EXPECT_TRUE(CommandLineInterface::run(args, out));
    return out.str();
}

TEST(SchedulerCommands, UsageAndRefusals) {
    const std::string own = std::to_string(getpid());
    struct Case {
        std::vector<std::string> args;
        std::string output;
    };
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
        {{"pwm", "-1", "30"}, "Refused to cap PID -1: not a valid target process.\n"},
        {{"pwm", "0", "0"}, "Refused to cap PID 0: not a valid target process.\n"},
        {{"pwm", "+" + own, "30"}, "Refused to cap PID " + own + ": not a valid target process.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.front() + (c.args.size() > 1 ? " " + c.args[1] : ""));
        EXPECT_EQ(run(c.args), c.output);
    }
    EXPECT_EQ(sched_getscheduler(0), SCHED_OTHER);
    EXPECT_EQ(ThreadSchedulerEngine::shared().getPWMDutyCycle(getpid()), std::nullopt);
}

TEST(SchedulerCommands, ActOnARealProcess) {
    ChildProcess child({helperPath("busy_threads"), "1"});
    ASSERT_EQ(child.readLine(), "ready");
    const Pid pid = child.pid();
    const std::string text = std::to_string(pid);

    EXPECT_EQ(run({"throttle", text}), "Pinned PID " + text + " to E-Cores (PRIO_DARWIN_BG).\n");
    EXPECT_EQ(sched_getscheduler(pid), SCHED_IDLE);
    EXPECT_EQ(run({"unthrottle", "+" + text}), "Restored QoS priority for PID " + text + ".\n");
    EXPECT_EQ(sched_getscheduler(pid), SCHED_OTHER);

    EXPECT_EQ(run({"pwm", text, "30"}), "Capped PID " + text + " to 30% PWM duty-cycle.\n");
    EXPECT_EQ(ThreadSchedulerEngine::shared().getPWMDutyCycle(pid), 30);
    EXPECT_TRUE(FakeProcessControl::eventually([&] { return processState(pid) == 'T'; }));
    // Out of range: the line still reads as a cap, but the cycle ends with the process running.
    EXPECT_EQ(run({"pwm", text, "0"}), "Capped PID " + text + " to 0% PWM duty-cycle.\n");
    EXPECT_EQ(ThreadSchedulerEngine::shared().getPWMDutyCycle(pid), std::nullopt);
    EXPECT_TRUE(FakeProcessControl::eventually([&] { return processState(pid) != 'T'; }));
}

} // namespace
