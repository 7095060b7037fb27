#include "UI/Views/MiniCardSparklineView.h"

#include <algorithm>
#include <cmath>

namespace corvane::ui {

namespace {

constexpr double kLineWidth = 1.5;
constexpr double kSmallestRange = 0.1;

// A sample that is not a number would take the whole line with it.
double plotted(double value) { return std::isfinite(value) ? value : 0.0; }

} // namespace

std::vector<Point> MiniCardSparklineView::points() const {
    if (data.size() < 2) return {};
    // The baseline always includes 0 and the scale spans at least 0…1: small values hug the
    // bottom, a constant series draws a flat line.
    double low = 0;
    double high = 1;
    for (double value : data) {
        low = std::min(low, plotted(value));
        high = std::max(high, plotted(value));
    }
    const double range = std::max(high - low, kSmallestRange);
    const double lastIndex = static_cast<double>(data.size() - 1);
    std::vector<Point> line;
    line.reserve(data.size());
    for (std::size_t i = 0; i < data.size(); ++i) {
        line.push_back(Point{static_cast<double>(i) / lastIndex, 1.0 - (plotted(data[i]) - low) / range});
    }
    return line;
}

Node MiniCardSparklineView::body() const { return strokedPath(points(), kLineWidth).foreground(color); }

} // namespace corvane::ui
