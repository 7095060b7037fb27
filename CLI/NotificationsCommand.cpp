// notifications [on|off]: whether the agent sends desktop notifications, stored with the other settings.
#include "CLI/CommandLineInterface.h"

#include "CLI/ArgumentParsing.h"
#include "Engine/UserDefaults.h"

namespace corvane {

void CommandLineInterface::handleNotifications(const Arguments& args, std::ostream& out) {
    auto defaults = services_.defaults();
    if (args.empty()) {
        out << "Desktop notifications are currently: " << (notificationsEnabled(*defaults) ? "ENABLED" : "Disabled")
            << ". To change: Corvane notifications on / Corvane notifications off\n";
        return;
    }
    const std::string word = lowercased(args[0]);
    if (word != "on" && word != "off") {
        out << "Usage: Corvane notifications <on|off>\n";
        return;
    }
    const bool enabled = word == "on";
    // The running agent reads the setting before each notification, so it follows at once.
    if (const auto saved = defaults->setInteger(kNotificationsKey, enabled ? 1 : 0); !saved) {
        out << saveFailureMessage("notifications setting", saved) << '\n';
        return;
    }
    out << "Desktop notifications turned " << word << ".\n";
}

} // namespace corvane
