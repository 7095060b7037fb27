#pragma once
// The sleep tab: zero dark-wake clamshell sleep and AWDL gating, each a switch.

#include "UI/Toolkit/ViewNode.h"

namespace corvane {
class CorvaneEngine;
}

namespace corvane::ui {

Node sleepRadioView(CorvaneEngine& engine);

} // namespace corvane::ui
