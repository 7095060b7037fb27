#pragma once
// The VM tab: detected machines and container back ends, each with a live reclamation button.

#include "UI/Toolkit/ViewNode.h"

namespace corvane {
class CorvaneEngine;
}

namespace corvane::ui {

Node vmBalloonView(CorvaneEngine& engine);

} // namespace corvane::ui
