#pragma once
// The command table: recognition, dispatch and the usage text.

#include <ostream>
#include <string>
#include <vector>

namespace corvane {

class CommandLineInterface {
public:
    using Arguments = std::vector<std::string>; // the command's arguments, argument 1 first

    // Full argument vector, element 0 the program path. True when a command was recognised.
    static bool run(const std::vector<std::string>& arguments, std::ostream& out);
    // run, giving the process's exit status: 0, or 2 for an unknown command, which is named on err.
    static int runWithExitStatus(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err);
    // Order number (1-13) of the table row whose words match the lower-cased command, or 0.
    static int recognise(const std::string& command);

    static void printHelp(std::ostream& out);
    static void printStatus(std::ostream& out);
    static void handlePreset(const Arguments& args, std::ostream& out);
    static void applyPresetByName(const std::string& name, std::ostream& out);
    static void handleThrottle(const Arguments& args, std::ostream& out);
    static void handleUnthrottle(const Arguments& args, std::ostream& out);
    static void handlePWM(const Arguments& args, std::ostream& out);
    static void handleReclaimVMs(const Arguments& args, std::ostream& out);
    static void handleZeroDarkWake(const Arguments& args, std::ostream& out);
    static void handleAWDL(const Arguments& args, std::ostream& out);
    static void handlePurge(const Arguments& args, std::ostream& out);
    static void handleChargeLimit(const Arguments& args, std::ostream& out);
    static void handleMenuBarMetric(const Arguments& args, std::ostream& out);
    static void handleAutostart(const Arguments& args, std::ostream& out);
};

} // namespace corvane
