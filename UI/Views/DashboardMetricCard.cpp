/*
 * Draws one metric as a column of icon with title, value, graphic and subtitle; showsSparkline
 * picks the graphic, either a history line or a bar whose length filledFraction gives.
 */
#include "UI/Views/DashboardMetricCard.h"

#include "UI/TextFormat.h"
#include "UI/Views/MiniCardSparklineView.h"
#include "UI/Views/TabSection.h"

namespace corvane::ui {

using namespace tabs;

bool DashboardMetricCard::showsSparkline() const { return sparklineData && sparklineData->size() >= 2; }

// A ratio of 1.3 fills the bar and -0.2 leaves it empty.
double DashboardMetricCard::filledFraction() const { return clampedValue(barRatio, 0, 1); }

Node DashboardMetricCard::body() const {
    Node graphic;
    // The optional is dereferenced only in this branch, where showsSparkline has established that
    // it holds a value.
    if (showsSparkline()) {
        graphic = MiniCardSparklineView{*sparklineData, barColor}.body().frame(Frame{.height = 14, .fillsWidth = true});
    } else {
        Node track = filledShape(ShapeKind::roundedRectangle).foreground(color(NamedColor::grey, 0.2)).cornerRadius(2);
        Node fill = filledShape(ShapeKind::roundedRectangle, filledFraction()).foreground(barColor).cornerRadius(2);
        // The first child lies at the back, so the fill covers the track; leading alignment makes
        // it grow from the start.
        graphic = overlay(nodes(std::move(track), std::move(fill)), Alignment::leading)
                      .frame(Frame{.height = 4, .fillsWidth = true, .alignment = Alignment::leading});
    }
    return vstack(nodes(hstack(nodes(image(icon).font(systemFont(12)).foreground(iconColor), caption2Secondary(title),
                                     spacer()),
                               8, Alignment::center),
                        text(mainValue).font(systemFont(18, FontWeight::bold, FontDesign::rounded)), std::move(graphic),
                        secondaryText(subtitle, systemFont(9))),
                  4, Alignment::leading)
        .padding(8)
        .background(color(NamedColor::controlBackground))
        .cornerRadius(6);
}

} // namespace corvane::ui
