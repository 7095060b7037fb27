#include "CLI/CommandLineInterface.h"

namespace corvane {

// Join when the sleep and radio optimizer is built.
void CommandLineInterface::handleZeroDarkWake(const Arguments&, std::ostream&) {}
void CommandLineInterface::handleAWDL(const Arguments&, std::ostream&) {}

} // namespace corvane
