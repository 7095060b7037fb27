/*
 * Draws the badge from its own fields: the icon on the left, title over value beside it. isActive
 * changes colours alone, never the layout or the texts.
 */
#include "UI/Views/QuickStatusBadge.h"

#include "UI/Views/TabSection.h"

namespace corvane::ui {

using namespace tabs;

Node QuickStatusBadge::body() const {
    // Active gives an accent icon and a primary value; inactive turns both secondary, the colour
    // the title has in either state.
    const Color iconColor = color(isActive ? NamedColor::accent : NamedColor::secondary);
    const Color valueColor = color(isActive ? NamedColor::primary : NamedColor::secondary);
    return hstack(nodes(image(icon).font(systemFont(9)).foreground(iconColor),
                        vstack(nodes(secondaryText(title, systemFont(8)),
                                     text(value).font(systemFont(9, FontWeight::semibold)).foreground(valueColor)),
                               0, Alignment::leading)),
                  4, Alignment::center)
        .frame(Frame{.fillsWidth = true, .alignment = Alignment::leading})
        .padding(6)
        .background(color(NamedColor::controlBackground))
        .cornerRadius(6);
}

} // namespace corvane::ui
