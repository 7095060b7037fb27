#pragma once

#include "Platform/CommandRunner.h"

#include <ostream>

namespace corvane {

// The line after "Purging inactive RAM caches...": "Done." only when the tool ran and exited 0.
void printPurgeOutcome(const CommandResult& result, std::ostream& out);

} // namespace corvane
