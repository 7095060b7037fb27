/*
 * Builds a legend entry's node from a plain value and keeps no state between calls.
 */
#include "UI/Views/LegendItem.h"

#include "Models/FormattedText.h"
#include "UI/Views/TabSection.h"

namespace corvane::ui {

using namespace tabs;

// The size is divided by 1e9, not by 2^30, so 17179869184 bytes reads "17.2G".
Node body(const LegendItem& item) {
    return hstack(nodes(filledShape(ShapeKind::circle).frame(Frame{.width = 8, .height = 8}).foreground(item.color),
                        vstack(nodes(caption2Secondary(item.title),
                                     text(formatted("%.1fG", static_cast<double>(item.bytes) / 1e9))
                                         .font(caption2(FontWeight::medium))),
                               0, Alignment::leading)),
                  4);
}

} // namespace corvane::ui
