#include "CLI/CommandLineInterface.h"

namespace corvane {

// Joins when the status report is built.
void CommandLineInterface::printStatus(std::ostream&) {}

} // namespace corvane
