#pragma once
// A small tile of the power tab: one power domain's value with its unit.

#include "UI/Toolkit/ViewNode.h"

#include <string>

namespace corvane::ui {

struct PowerClusterCard {
    std::string title;
    double value = 0;
    std::string unit;
    std::string icon;
    Color color;
};

Node body(const PowerClusterCard& card);

} // namespace corvane::ui
