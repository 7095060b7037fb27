/*
 * Reports or changes launch at startup from one optional word. The handler passes the accessor on
 * rather than a manager, so the usage line is printed without building one. The words are compared
 * in lower case, and those not known lead to the usage line, not to a change.
 */
#include "CLI/AutostartCommand.h"

#include "CLI/ArgumentParsing.h"

namespace corvane {

namespace {

const char* stateWord(bool enabled) { return enabled ? "ENABLED" : "Disabled"; }

} // namespace

void runAutostartCommand(const LaunchAtLoginSource& manager, const CommandLineInterface::Arguments& args,
                         std::ostream& out) {
    if (args.empty()) {
        out << "Launch at startup is currently: " << stateWord(manager().isLaunchAtStartupEnabled()) << "\n";
        out << "To toggle: Corvane autostart on / Corvane autostart off\n";
        return;
    }
    const std::string word = lowercased(args[0]);
    if (word == "on" || word == "enable" || word == "true") {
        // The manager's message is printed whether or not the change succeeded, so the reason for
        // a failure reaches the user this way.
        out << manager().setLaunchAtStartup(true).message << "\n";
    } else if (word == "off" || word == "disable" || word == "false") {
        out << manager().setLaunchAtStartup(false).message << "\n";
    } else if (word == "status") {
        out << "Launch at startup status: " << stateWord(manager().isLaunchAtStartupEnabled()) << "\n";
    } else {
        out << "Usage: Corvane autostart [on|off|status]\n";
    }
}

void CommandLineInterface::handleAutostart(const Arguments& args, std::ostream& out) {
    runAutostartCommand(services_.launchAtLogin, args, out);
}

} // namespace corvane
