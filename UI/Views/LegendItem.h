#pragma once
// One entry of the memory tab's legend: a coloured dot, a title and a size in decimal gigabytes.

#include "UI/Toolkit/ViewNode.h"

#include <cstdint>
#include <string>

namespace corvane::ui {

struct LegendItem {
    Color color;
    std::string title;
    std::uint64_t bytes = 0;
};

Node body(const LegendItem& item);

} // namespace corvane::ui
