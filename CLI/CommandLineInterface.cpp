/*
 * Maps the first argument to a row of a fixed table and calls that row's member function with the
 * arguments that follow. recognise gives the row's number counted from 1, keeping 0 free for an
 * unknown word, and run turns the number back into an index. runWithExitStatus wraps run and adds
 * the error line and exit status. The handlers write to the stream they are given and reach
 * engines through the stored accessors, so dispatch alone builds no engine.
 */
#include "CLI/CommandLineInterface.h"

#include "CLI/ArgumentParsing.h"
#include "Models/Utf8Text.h"

#include <array>
#include <functional>
#include <initializer_list>
#include <string_view>

namespace corvane {

namespace {

using Handler = void (CommandLineInterface::*)(const CommandLineInterface::Arguments&, std::ostream&);

// The list does not own its words: it refers to an array that lives as long as the static table,
// because the rows are initialised in place. A row made inside a function and kept afterwards
// would refer to a dead array.
struct CommandRow {
    std::initializer_list<std::string_view> words;
    Handler handler;
};

const std::array<CommandRow, 15>& commandTable() {
    using CLI = CommandLineInterface;
    // A row's position is the number recognise returns, so inserting a row renumbers those after
    // it. The size in the array type has to grow with the rows: too many will not compile, and too
    // few leave empty rows with a null handler.
    static const std::array<CommandRow, 15> table{{
        {{"status"}, &CLI::handleStatus},
        {{"profile", "preset"}, &CLI::handlePreset},
        {{"throttle"}, &CLI::handleThrottle},
        {{"unthrottle"}, &CLI::handleUnthrottle},
        {{"pwm"}, &CLI::handlePWM},
        {{"reclaim-vms"}, &CLI::handleReclaimVMs},
        {{"zero-dark-wake"}, &CLI::handleZeroDarkWake},
        {{"awdl"}, &CLI::handleAWDL},
        {{"purge"}, &CLI::handlePurge},
        {{"charge-limit"}, &CLI::handleChargeLimit},
        {{"menubar-metric"}, &CLI::handleMenuBarMetric},
        {{"autostart", "start-at-login"}, &CLI::handleAutostart},
        {{"help", "-h", "--help"}, &CLI::handleHelp},
        // Ours, after the usage text's commands: the help text stays as it is.
        {{"notifications"}, &CLI::handleNotifications},
        {{"version"}, &CLI::handleVersion},
    }};
    return table;
}

} // namespace

CommandLineInterface::CommandLineInterface(Services services, EngineSource engine)
    : services_(std::move(services)), engine_(std::move(engine)) {}

void CommandLineInterface::handleHelp(const Arguments&, std::ostream& out) { printHelp(out); }

void CommandLineInterface::handleVersion(const Arguments&, std::ostream& out) {
    // The literals are joined at compile time, so CORVANE_VERSION must be defined as a string
    // literal.
    out << "Corvane " CORVANE_VERSION "\n";
}

int CommandLineInterface::recognise(const std::string& command) {
    const std::string lower = lowercased(command);
    int order = 1;
    for (const auto& row : commandTable()) {
        for (std::string_view word : row.words) {
            if (lower == word) return order;
        }
        // Counts rows, not words, so synonyms share a number: "PRESET" is lowered to "preset",
        // matches the second word of the second row and gives 2.
        ++order;
    }
    return 0;
}

bool CommandLineInterface::run(const std::vector<std::string>& arguments, std::ostream& out) {
    // Without a command word there is nothing to dispatch; the check also makes the accesses to
    // element 1 and to begin() + 2 below valid.
    if (arguments.size() < 2) return false;
    const int order = recognise(arguments[1]);
    if (order == 0) return false;
    const Arguments rest(arguments.begin() + 2, arguments.end());
    (this->*commandTable()[static_cast<std::size_t>(order - 1)].handler)(rest, out);
    out.flush();
    return true;
}

int CommandLineInterface::runWithExitStatus(const std::vector<std::string>& arguments, std::ostream& out,
                                            std::ostream& err) {
    // Handlers return nothing, so the status tells only whether the word was recognised: a known
    // command that prints its usage or a failure still gives 0. A call without a command gives 0
    // as well. Past this line, element 1 is sure to exist.
    if (run(arguments, out) || arguments.size() < 2) return 0;
    // The word goes to a terminal: control characters in it must not act there.
    err << "Unknown command: " << terminalText(arguments[1]) << ". Run 'corvane help' for the list.\n";
    err.flush();
    return 2;
}

void CommandLineInterface::printHelp(std::ostream& out) {
    // This text is written by hand and not generated from the table, so a new row does not show up
    // here by itself.
    out << "Corvane - Menubar Apple Silicon Corvane\n"
           "Usage:\n"
           "  Corvane                         Launch Menubar GUI\n"
           "  Corvane status                  Dump real-time status across all 7 kernel subsystems\n"
           "  Corvane preset <name>           Apply optimization preset (balanced, road-warrior, gaming, dev, "
           "ludicrous)\n"
           "  Corvane throttle <pid>          Pin process to E-cores and throttle I/O (PRIO_DARWIN_BG)\n"
           "  Corvane unthrottle <pid>        Restore process priority\n"
           "  Corvane pwm <pid> <percent>     Cap process using PWM duty-cycle modulation (e.g. 20)\n"
           "  Corvane reclaim-vms             Reclaim RAM live from Linux / Docker VMs via virtio-balloon\n"
           "  Corvane reclaim-vms --give-back Give ballooned VMs all their memory back\n"
           "  Corvane zero-dark-wake <on|off> Enable/disable zero dark-wake clamshell sleep (tcpkeepalive 0)\n"
           "  Corvane awdl <gate|ungate>      Gate AWDL radio to eliminate Wi-Fi latency spikes\n"
           "  Corvane autostart <on|off>      Enable/disable launch at login / system startup\n"
           "  Corvane purge                   Purge inactive memory caches\n";
}

} // namespace corvane
