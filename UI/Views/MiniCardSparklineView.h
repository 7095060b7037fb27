#pragma once
// A small history line: the values joined by straight lines, on a scale that always spans 0…1.

#include "UI/Toolkit/ViewNode.h"

#include <vector>

namespace corvane::ui {

struct MiniCardSparklineView {
    std::vector<double> data;
    Color color;

    // The line in unit coordinates (x 0…1 left to right, y 0…1 downwards); empty below two values.
    std::vector<Point> points() const;
    // The stroked line; it fills whatever frame the parent gives it.
    Node body() const;
};

} // namespace corvane::ui
