#pragma once

#include "Models/CorvaneTypes.h"

#include <ostream>

namespace corvane {

// The line after "Purging inactive RAM caches...": "Done." with what was freed, or the failure.
void printPurgeOutcome(const OperationResult& result, std::ostream& out);

} // namespace corvane
