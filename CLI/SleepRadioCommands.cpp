/*
 * Turns one word into an on or off request to the sleep and radio engine and prints the message it
 * returns, whether the change worked or not. The handlers pass the accessor on uncalled, so the
 * engine is first asked for after the argument check.
 */
#include "CLI/SleepRadioCommands.h"

#include "CLI/ArgumentParsing.h"

namespace corvane {

// The usage lines need no engine; creating one already runs the system tools.

void runZeroDarkWakeCommand(const SleepRadioEngineSource& engine, const CommandLineInterface::Arguments& args,
                            std::ostream& out) {
    if (args.empty()) {
        out << "Usage: Corvane zero-dark-wake <on|off>\n";
        return;
    }
    const std::string word = lowercased(args[0]);
    // Only "on" and "true", in any letter case, enable it; every other word is taken as off.
    out << engine().setZeroDarkWakeSleep(word == "on" || word == "true").message << "\n";
}

void runAWDLCommand(const SleepRadioEngineSource& engine, const CommandLineInterface::Arguments& args,
                    std::ostream& out) {
    if (args.empty()) {
        out << "Usage: Corvane awdl <gate|ungate>\n";
        return;
    }
    const std::string word = lowercased(args[0]);
    // Here "down" means gated, as for a radio taken down; words outside these three, "ungate"
    // among them, ungate it.
    out << engine().setAWDLGated(word == "gate" || word == "down" || word == "on").message << "\n";
}

void CommandLineInterface::handleZeroDarkWake(const Arguments& args, std::ostream& out) {
    runZeroDarkWakeCommand(services_.sleepRadio, args, out);
}

void CommandLineInterface::handleAWDL(const Arguments& args, std::ostream& out) {
    runAWDLCommand(services_.sleepRadio, args, out);
}

} // namespace corvane
