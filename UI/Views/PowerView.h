#pragma once
// The power tab: cluster power, its recent history and USB Power Delivery in and out. Read-only.

#include "UI/Toolkit/ViewNode.h"

namespace corvane {
class CorvaneEngine;
}

namespace corvane::ui {

Node powerView(CorvaneEngine& engine);

} // namespace corvane::ui
