/*
 * Turns the throttle, unthrottle and pwm commands into scheduler calls. Each handler parses its
 * arguments first and prints its usage line when they do not parse, so the scheduler is obtained
 * only for a well-formed request. An OperationResult is tested as a boolean, and its message
 * becomes the reason in the failure line. Pinning and unpinning return at once, while a PWM cap
 * holds the command in the foreground.
 */
#include "CLI/ArgumentParsing.h"
#include "CLI/CommandLineInterface.h"
#include "Subsystems/ThreadScheduler.h"

namespace corvane {

namespace {

// A missing argument and an unreadable number look the same to the caller, which answers both with
// the usage line.
std::optional<Pid> pidArgument(const CommandLineInterface::Arguments& args) {
    if (args.empty()) return std::nullopt;
    return parsePid(args[0]);
}

// ": <reason>" when the refusal gave one.
std::string because(const OperationResult& refused) {
    return refused.message.empty() ? std::string() : ": " + refused.message;
}

} // namespace

void CommandLineInterface::handleThrottle(const Arguments& args, std::ostream& out) {
    auto pid = pidArgument(args);
    if (!pid) {
        out << "Usage: Corvane throttle <pid>\n";
        return;
    }
    const OperationResult pinned = services_.scheduler().pinToECores(*pid);
    if (pinned) {
        out << "Pinned PID " << *pid << " to E-Cores (PRIO_DARWIN_BG).\n";
    } else {
        out << "Failed to throttle PID " << *pid << because(pinned) << ".\n";
    }
}

void CommandLineInterface::handleUnthrottle(const Arguments& args, std::ostream& out) {
    auto pid = pidArgument(args);
    if (!pid) {
        out << "Usage: Corvane unthrottle <pid>\n";
        return;
    }
    const OperationResult restored = services_.scheduler().unpinFromECores(*pid);
    if (restored) {
        out << "Restored QoS priority for PID " << *pid << ".\n";
    } else {
        out << "Failed to unthrottle PID " << *pid << because(restored) << ".\n";
    }
}

void CommandLineInterface::handlePWM(const Arguments& args, std::ostream& out) {
    auto pid = pidArgument(args);
    // The size is checked first because the percentage is the second argument; with only a PID
    // given, this stays empty.
    auto percent = args.size() >= 2 ? parsePercent(args[1]) : std::nullopt;
    if (!pid || !percent) {
        out << "Usage: Corvane pwm <pid> <percent>\n";
        return;
    }
    ThreadScheduler& scheduler = services_.scheduler();
    // Empty when the number parsed but lies outside the range a cap may have, which is a different
    // case from the usage error above.
    const auto cap = DutyCyclePercent::from(*percent);
    OperationResult outcome;
    if (!cap) {
        // An empty duty cycle asks the scheduler to lift the cap. If that fails, control falls
        // through to the shared failure line at the end.
        outcome = scheduler.setPWMDutyCycle(*pid, std::nullopt);
        if (outcome) {
            out << "PID " << *pid << " runs uncapped: " << DutyCyclePercent::kRangeRule << ".\n";
            return;
        }
    } else {
        // A cap lasts as long as we run, so we stay in the foreground until the process ends or we are told
        // to stop (SIGINT, SIGTERM, SIGHUP); the process is left running either way.
        outcome = scheduler.capInForeground(*pid, *cap, [&] {
            out << "Capped PID " << *pid << " to " << cap->value() << "% PWM duty-cycle.\n";
            // Flushed because capInForeground goes on blocking after this callback, and the line
            // would otherwise sit in the buffer. The lambda may capture locals by reference since
            // it runs within that call.
            out.flush();
        });
        // The callback has already reported success, so nothing more is printed when the cap ends
        // normally.
        if (outcome) return;
    }
    out << "Failed to cap PID " << *pid << because(outcome) << ".\n";
}

} // namespace corvane
