#pragma once

#include "Subsystems/VMBalloonManager.h"

#include <ostream>

namespace corvane {

// The reclaim-vms command on a given engine: machines one after another, each line printed by its
// completion before the next machine starts. With giveBack, ballooned machines get their memory back.
void reclaimDetectedVMs(VMBalloonManager& engine, std::ostream& out, bool giveBack = false);

} // namespace corvane
