#include "CLI/ArgumentParsing.h"
#include "CLI/CommandLineInterface.h"
#include "Subsystems/ThreadScheduler.h"

namespace corvane {

namespace {

std::optional<Pid> pidArgument(const CommandLineInterface::Arguments& args) {
    if (args.empty()) return std::nullopt;
    return parsePid(args[0]);
}

} // namespace

void CommandLineInterface::handleThrottle(const Arguments& args, std::ostream& out) {
    auto pid = pidArgument(args);
    if (!pid) {
        out << "Usage: Corvane throttle <pid>\n";
        return;
    }
    if (ThreadSchedulerEngine::shared().pinToECores(*pid)) {
        out << "Pinned PID " << *pid << " to E-Cores (PRIO_DARWIN_BG).\n";
    } else {
        out << "Failed to throttle PID " << *pid << ".\n";
    }
}

void CommandLineInterface::handleUnthrottle(const Arguments& args, std::ostream& out) {
    auto pid = pidArgument(args);
    if (!pid) {
        out << "Usage: Corvane unthrottle <pid>\n";
        return;
    }
    if (ThreadSchedulerEngine::shared().unpinFromECores(*pid)) {
        out << "Restored QoS priority for PID " << *pid << ".\n";
    } else {
        out << "Failed to unthrottle PID " << *pid << ".\n";
    }
}

void CommandLineInterface::handlePWM(const Arguments& args, std::ostream& out) {
    auto pid = pidArgument(args);
    auto percent = args.size() >= 2 ? parsePercent(args[1]) : std::nullopt;
    if (!pid || !percent) {
        out << "Usage: Corvane pwm <pid> <percent>\n";
        return;
    }
    auto& scheduler = ThreadSchedulerEngine::shared();
    if (!scheduler.acceptsTarget(*pid)) {
        out << "Refused to cap PID " << *pid << ": not a valid target process.\n";
        return;
    }
    scheduler.setPWMDutyCycle(*pid, *percent);
    out << "Capped PID " << *pid << " to " << *percent << "% PWM duty-cycle.\n";
}

} // namespace corvane
