#pragma once

#include "Subsystems/VMBalloonManager.h"

#include <ostream>

namespace corvane {

// The reclaim-vms command on a given engine: machines one after another, each line printed by its
// completion before the next machine starts.
void reclaimDetectedVMs(VMBalloonManager& engine, std::ostream& out);

} // namespace corvane
