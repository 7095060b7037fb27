#include "UI/Views/PowerSparklineView.h"

#include "UI/Views/TabSection.h"

#include <algorithm>

namespace corvane::ui {

using namespace tabs;

std::vector<Point> powerSparklinePoints(const std::vector<double>& data) {
    if (data.size() < 2) return {};
    const auto [smallest, largest] = std::minmax_element(data.begin(), data.end());
    const double low = std::min(*smallest, 0.0);
    const double high = std::max(*largest, 1.0);
    const double range = std::max(high - low, 0.1);
    const double last = static_cast<double>(data.size() - 1);
    std::vector<Point> points;
    points.reserve(data.size());
    for (std::size_t i = 0; i < data.size(); ++i) {
        points.push_back(Point{static_cast<double>(i) / last, 1.0 - (data[i] - low) / range});
    }
    return points;
}

Node body(const PowerSparklineView& sparkline) {
    if (sparkline.data.size() < 2) {
        return caption2Secondary("Collecting telemetry...")
            .frame(Frame{.fillsWidth = true, .alignment = Alignment::center});
    }
    return strokedPath(powerSparklinePoints(sparkline.data), 1.5)
        .foreground(color(NamedColor::accent))
        .frame(Frame{.fillsWidth = true});
}

} // namespace corvane::ui
