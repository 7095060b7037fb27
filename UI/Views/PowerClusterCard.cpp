/*
 * Draws one power tile as a node tree: an icon and title row over the value with its unit, on a
 * rounded background that fills the width offered. It reads the card it is given and keeps nothing
 * from it.
 */
#include "UI/Views/PowerClusterCard.h"

#include "Models/FormattedText.h"
#include "UI/Views/TabSection.h"

namespace corvane::ui {

using namespace tabs;

Node body(const PowerClusterCard& card) {
    // The unit goes in as an argument, not as part of the format, so a "%" unit prints as it is:
    // 100 gives "100.0 %", and 1234.56 with "mW" gives "1234.6 mW".
    return vstack(nodes(hstack(nodes(image(card.icon).font(systemFont(11)).foreground(card.color),
                                     caption2Secondary(card.title)),
                               4),
                        text(formatted("%.1f %s", card.value, card.unit.c_str()))
                            .font(systemFont(13, FontWeight::semibold, FontDesign::monospaced))
                            .foreground(color(NamedColor::primary))),
                  4, Alignment::leading)
        .padding(8)
        .frame(Frame{.fillsWidth = true, .alignment = Alignment::leading})
        .background(color(NamedColor::controlBackground))
        .cornerRadius(6);
}

} // namespace corvane::ui
