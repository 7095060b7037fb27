/*
 * Announces a memory purge, runs it through the memory service and prints the resulting message,
 * whether success or failure.
 */
#include "CLI/PurgeCommand.h"

#include "CLI/CommandLineInterface.h"
#include "Subsystems/MemoryNANDMonitor.h"

namespace corvane {

void printPurgeOutcome(const OperationResult& result, std::ostream& out) { out << result.message << std::endl; }

void CommandLineInterface::handlePurge(const Arguments&, std::ostream& out) {
    // std::endl flushes, so this line is visible while the purge is still running.
    out << "Purging inactive RAM caches..." << std::endl;
    printPurgeOutcome(services_.memory().purgeInactiveRAM(), out);
}

} // namespace corvane
