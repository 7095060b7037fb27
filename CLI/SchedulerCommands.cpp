#include "CLI/CommandLineInterface.h"

namespace corvane {

// Join when the thread scheduler is built.
void CommandLineInterface::handleThrottle(const Arguments&, std::ostream&) {}
void CommandLineInterface::handleUnthrottle(const Arguments&, std::ostream&) {}
void CommandLineInterface::handlePWM(const Arguments&, std::ostream&) {}

} // namespace corvane
