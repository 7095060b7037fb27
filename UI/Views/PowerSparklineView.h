#pragma once
// The power tab's line chart of recent total SoC power.

#include "UI/Toolkit/ViewNode.h"

#include <vector>

namespace corvane::ui {

struct PowerSparklineView {
    std::vector<double> data;
};

// Points in unit coordinates (x 0…1 left to right, y 0…1 downwards) on a scale that always holds
// 0 and spans at least 0…1, at least 0.1 wide. Empty for fewer than two values.
std::vector<Point> powerSparklinePoints(const std::vector<double>& data);

// The stroked line in the accent colour, or "Collecting telemetry..." centred while fewer than
// two values exist. Fills the size it is given.
Node body(const PowerSparklineView& sparkline);

} // namespace corvane::ui
