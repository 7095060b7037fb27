#pragma once
// The display tab: the EDR clamp switch, USB Power Delivery in and out, and the USB devices with
// their standby-drain warning.

#include "UI/Toolkit/ViewNode.h"

namespace corvane {
class CorvaneEngine;
}

namespace corvane::ui {

Node displayPortView(CorvaneEngine& engine);

} // namespace corvane::ui
