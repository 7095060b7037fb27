#pragma once
// The content area's view for the engine's selected tab.

#include "UI/Toolkit/ViewNode.h"

namespace corvane {
class CorvaneEngine;
}

namespace corvane::ui {

Node tabContentView(CorvaneEngine& engine);

} // namespace corvane::ui
