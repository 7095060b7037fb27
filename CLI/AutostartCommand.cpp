#include "CLI/CommandLineInterface.h"

namespace corvane {

// Joins when the launch-at-login manager is built.
void CommandLineInterface::handleAutostart(const Arguments&, std::ostream&) {}

} // namespace corvane
