#pragma once
// The command table: recognition, dispatch and the usage text.

#include "Engine/Services.h"

#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace corvane {

class CorvaneEngine;

class CommandLineInterface {
public:
    using Arguments = std::vector<std::string>; // the command's arguments, argument 1 first
    // The engine, created only when a preset needs it.
    using EngineSource = std::function<CorvaneEngine&()>;

    CommandLineInterface(Services services, EngineSource engine);

    // Full argument vector, element 0 the program path. True when a command was recognised.
    bool run(const std::vector<std::string>& arguments, std::ostream& out);
    // run, giving the process's exit status: 0, or 2 for an unknown command, which is named on err.
    int runWithExitStatus(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err);
    // Order number (1-15) of the table row whose words match the lower-cased command, or 0.
    static int recognise(const std::string& command);

    static void printHelp(std::ostream& out);
    void printStatus(std::ostream& out);
    // `status --json`: the report's readings as one JSON object.
    void printStatusJson(std::ostream& out);
    void handleHelp(const Arguments& args, std::ostream& out);
    void handleStatus(const Arguments& args, std::ostream& out);
    void handlePreset(const Arguments& args, std::ostream& out);
    void applyPresetByName(const std::string& name, std::ostream& out);
    void handleThrottle(const Arguments& args, std::ostream& out);
    void handleUnthrottle(const Arguments& args, std::ostream& out);
    void handlePWM(const Arguments& args, std::ostream& out);
    void handleReclaimVMs(const Arguments& args, std::ostream& out);
    void handleZeroDarkWake(const Arguments& args, std::ostream& out);
    void handleAWDL(const Arguments& args, std::ostream& out);
    void handlePurge(const Arguments& args, std::ostream& out);
    void handleChargeLimit(const Arguments& args, std::ostream& out);
    void handleMenuBarMetric(const Arguments& args, std::ostream& out);
    void handleAutostart(const Arguments& args, std::ostream& out);
    void handleNotifications(const Arguments& args, std::ostream& out);
    void handleVersion(const Arguments& args, std::ostream& out);

private:
    Services services_;
    EngineSource engine_;
};

} // namespace corvane
