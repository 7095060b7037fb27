#pragma once
// One metric of the dashboard's grid: icon and title, the value, a sparkline or a bar, a subtitle.

#include "UI/Toolkit/ViewNode.h"

#include <optional>
#include <string>
#include <vector>

namespace corvane::ui {

struct DashboardMetricCard {
    std::string title;
    std::string mainValue;
    std::string subtitle;
    std::string icon;
    Color iconColor;
    double barRatio = 0; // nominally 0…1
    Color barColor;
    std::optional<std::vector<double>> sparklineData;

    // A history line needs two points; before that the card shows its bar.
    bool showsSparkline() const;
    // The bar's filled share: barRatio held within 0…1.
    double filledFraction() const;
    Node body() const;
};

} // namespace corvane::ui
