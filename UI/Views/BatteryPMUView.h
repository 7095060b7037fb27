#pragma once
// The battery tab: charge, temperature and pass-through tiles, the charge limit, the thermal
// charge pause, health and cycles.

#include "UI/Toolkit/ViewNode.h"

namespace corvane {
class CorvaneEngine;
}

namespace corvane::ui {

Node batteryPMUView(CorvaneEngine& engine);

} // namespace corvane::ui
