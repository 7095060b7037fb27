#pragma once
// The first tab: health line, menu-bar metric, metric cards, charge limit, presets, badges and the
// three largest processes, on one scrolling page.

#include "UI/Toolkit/ViewNode.h"

namespace corvane {
class CorvaneEngine;
}

namespace corvane::ui {

Node dashboardView(CorvaneEngine& engine);

} // namespace corvane::ui
