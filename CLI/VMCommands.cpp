#include "CLI/CommandLineInterface.h"

namespace corvane {

// Joins when the VM balloon manager is built.
void CommandLineInterface::handleReclaimVMs(const Arguments&, std::ostream&) {}

} // namespace corvane
