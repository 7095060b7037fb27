#include "UI/Views/PowerSparklineView.h"

#include "UI/Views/MiniCardSparklineView.h"

#include "UI/Views/TabSection.h"

#include <algorithm>

namespace corvane::ui {

using namespace tabs;

// The same scale as the dashboard's small sparklines: it always holds 0 and at least 1 W.
std::vector<Point> powerSparklinePoints(const std::vector<double>& data) {
    return MiniCardSparklineView{data, {}}.points();
}

Node body(const PowerSparklineView& sparkline) {
    if (sparkline.data.size() < 2) {
        return caption2Secondary("Collecting telemetry...")
            .frame(Frame{.fillsWidth = true, .alignment = Alignment::center});
    }
    return MiniCardSparklineView{sparkline.data, color(NamedColor::accent)}.body().frame(Frame{.fillsWidth = true});
}

} // namespace corvane::ui
