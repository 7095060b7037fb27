#include "CLI/PurgeCommand.h"

#include "CLI/CommandLineInterface.h"
#include "Subsystems/MemoryNANDMonitor.h"

namespace corvane {

void printPurgeOutcome(const CommandResult& result, std::ostream& out) {
    const std::string tool = MemoryNANDMonitor::kPurgeTool;
    if (!result.started) {
        out << "Purge failed: " << tool << " could not be started." << std::endl;
    } else if (result.timedOut) {
        out << "Purge failed: " << tool << " did not finish." << std::endl;
    } else if (!result.exitStatus) {
        out << "Purge failed: " << tool << " did not exit normally." << std::endl;
    } else if (*result.exitStatus != 0) {
        out << "Purge failed: " << tool << " exited with status " << *result.exitStatus << "." << std::endl;
    } else {
        out << "Done." << std::endl;
    }
}

void CommandLineInterface::handlePurge(const Arguments&, std::ostream& out) {
    out << "Purging inactive RAM caches..." << std::endl;
    printPurgeOutcome(services_.memory().purgeInactiveRAM(), out);
}

} // namespace corvane
