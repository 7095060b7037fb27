#include "CLI/CommandLineInterface.h"

namespace corvane {

// Join when presets and persisted settings are built.
void CommandLineInterface::handlePreset(const Arguments&, std::ostream&) {}
void CommandLineInterface::applyPresetByName(const std::string&, std::ostream&) {}
void CommandLineInterface::handleChargeLimit(const Arguments&, std::ostream&) {}
void CommandLineInterface::handleMenuBarMetric(const Arguments&, std::ostream&) {}

} // namespace corvane
