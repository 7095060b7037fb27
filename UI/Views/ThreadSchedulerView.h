#pragma once
// The threads tab: the filter field and one row per listed process.

#include "UI/Toolkit/ViewNode.h"

namespace corvane {
class CorvaneEngine;
}

namespace corvane::ui {

Node threadSchedulerView(CorvaneEngine& engine);

} // namespace corvane::ui
