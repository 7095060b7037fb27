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
    auto& scheduler = services_.scheduler();
    if (auto refused = scheduler.pinRefusal(*pid)) {
        out << "Failed to throttle PID " << *pid << ": " << *refused << ".\n";
        return;
    }
    if (scheduler.pinToECores(*pid)) {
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
    if (services_.scheduler().unpinFromECores(*pid)) {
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
    ThreadScheduler& scheduler = services_.scheduler();
    std::optional<std::string> refusal;
    if (*percent < 1 || *percent > 99) {
        refusal = scheduler.setPWMDutyCycle(*pid, *percent);
        if (!refusal) {
            out << "PID " << *pid << " runs uncapped: a duty cycle needs a percent from 1 to 99.\n";
            return;
        }
    } else {
        // A cap lasts as long as we run, so we stay in the foreground until the process ends or we are told
        // to stop (SIGINT, SIGTERM, SIGHUP); the process is left running either way.
        refusal = scheduler.capInForeground(*pid, *percent, [&] {
            out << "Capped PID " << *pid << " to " << *percent << "% PWM duty-cycle.\n";
            out.flush();
        });
        if (!refusal) return;
    }
    out << "Failed to cap PID " << *pid << ": " << *refusal << ".\n";
}

} // namespace corvane
