#include "CLI/CommandLineInterface.h"

namespace corvane {

// Joins when the memory monitor is built.
void CommandLineInterface::handlePurge(const Arguments&, std::ostream&) {}

} // namespace corvane
