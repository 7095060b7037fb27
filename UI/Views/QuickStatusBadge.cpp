#include "UI/Views/QuickStatusBadge.h"

namespace corvane::ui {

Node QuickStatusBadge::body() const {
    const Color iconColor = color(isActive ? NamedColor::accent : NamedColor::secondary);
    const Color valueColor = color(isActive ? NamedColor::primary : NamedColor::secondary);
    return hstack(nodes(image(icon).font(systemFont(9)).foreground(iconColor),
                        vstack(nodes(text(title).font(systemFont(8)).foreground(color(NamedColor::secondary)),
                                     text(value).font(systemFont(9, FontWeight::semibold)).foreground(valueColor)),
                               0, Alignment::leading)),
                  4, Alignment::center)
        .frame(Frame{.fillsWidth = true, .alignment = Alignment::leading})
        .padding(6)
        .background(color(NamedColor::controlBackground))
        .cornerRadius(6);
}

} // namespace corvane::ui
