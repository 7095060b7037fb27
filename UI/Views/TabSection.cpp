/*
 * The building blocks the tabs share, so that fonts, margins and colours match between them. Small
 * text helpers sit at the bottom, and header, card, toggle card and port row are put together from
 * them. tabPage then stacks finished sections into a scrolling page. The functions return new
 * nodes and share no state; texts are taken by value and moved into the tree.
 */
#include "UI/Views/TabSection.h"

#include "Models/CorvaneTypes.h"
#include "Models/FormattedText.h"

#include <utility>

namespace corvane::ui::tabs {

Font headline() { return textStyle(TextStyleKind::headline); }
Font subheadline(FontWeight weight) { return textStyle(TextStyleKind::subheadline, weight); }
Font caption(FontWeight weight) { return textStyle(TextStyleKind::caption, weight); }
Font caption2(FontWeight weight) { return textStyle(TextStyleKind::caption2, weight); }

Node secondaryText(std::string content, Font font) {
    return text(std::move(content)).font(font).foreground(color(NamedColor::secondary));
}

Node caption2Secondary(std::string content) { return secondaryText(std::move(content), caption2()); }

// One tint colours both the text and, at 0.2, the background, so a caller picks a single colour
// per badge.
Node badge(std::string content, NamedColor tint, double size) {
    return text(std::move(content))
        .font(systemFont(size, FontWeight::bold))
        .padding(EdgeInsets{1, 4, 1, 4})
        .background(color(tint, 0.2))
        .foreground(color(tint))
        .cornerRadius(3);
}

// Both texts of the first row compete for its width: wholeLine keeps the title complete,
// singleLine lets the source be shortened.
Node tabHeader(std::string title, std::string source, std::string description) {
    // The title stays on one line; the source beside it is cut first.
    return vstack(nodes(hstack(nodes(text(std::move(title)).font(headline()).wholeLine(), spacer(),
                                     caption2Secondary(std::move(source)).singleLine())),
                        caption2Secondary(std::move(description))),
                  2, Alignment::leading)
        .padding(EdgeInsets{6, 10, 0, 10});
}

// Every card gets the same inner padding, full width and rounded background, so callers pass bare
// content and should not add these themselves.
Node card(Node content) {
    Node inner = std::move(content)
                     .padding(10)
                     .frame(Frame{.fillsWidth = true, .alignment = Alignment::leading})
                     .background(color(NamedColor::controlBackground))
                     .cornerRadius(8);
    // Padding and background sit on one node; the outer margin needs a node of its own.
    return vstack(nodes(std::move(inner)), 0, Alignment::leading).padding(EdgeInsets{0, 10, 0, 10});
}

Node toggleCard(std::string icon, NamedColor iconColor, std::string title, std::string subtitle,
                std::string description, bool isOn, std::function<void(bool)> onToggle,
                const std::string& unavailableReason) {
    // Where there is nothing to switch, the switch is off, cannot be operated, and its help says why.
    Node control = unavailableReason.empty()
                       ? toggle("", isOn, std::move(onToggle)).help(title)
                       : toggle("", false, std::move(onToggle)).help(title + ": " + unavailableReason).disabled();
    // The control has to be finished before this statement: its help text reads the title, which
    // is moved away here. The description goes below the row, so it can use the full width of the
    // card.
    return card(vstack(nodes(hstack(nodes(image(std::move(icon)).font(systemFont(16)).foreground(color(iconColor)),
                                          vstack(nodes(text(std::move(title)).font(subheadline(FontWeight::semibold)),
                                                       caption2Secondary(std::move(subtitle))),
                                                 1, Alignment::leading),
                                          spacer(), std::move(control)),
                                    8),
                             caption2Secondary(std::move(description))),
                       8, Alignment::leading));
}

// The caller passes the VConn and total texts already formatted; the port's own current and
// voltage are formatted here, so 900 mA at 5 V reads "900 mA @ 5.0V".
Node usbPortRow(const USBPortPowerOut& port, std::string vconn, std::string total) {
    std::vector<Node> items =
        nodes(text("Port #" + std::to_string(port.portIndex) + ":").font(caption2(FontWeight::semibold)),
              caption2Secondary(formatted("%.0f mA @ %.1fV", port.currentMilliAmps, port.voltageVolts)));
    // Tests the number, not the text: a port without VConn power gets no such entry, although the
    // caller always supplies a string.
    if (port.vconnPowerMilliwatts > 0) items.push_back(secondaryText(std::move(vconn), systemFont(9)));
    // Pushes the total to the far end, where the totals of several ports line up.
    items.push_back(spacer());
    items.push_back(text(std::move(total)).font(caption2(FontWeight::medium)));
    return hstack(std::move(items), 6).keyed(std::to_string(port.id()));
}

// Adds space below the last section but none at the sides, because tabHeader and card bring their
// own margin of 10. A section that uses neither must set its own.
Node tabPage(std::vector<Node> sections) {
    return scrollArea(vstack(std::move(sections), 14, Alignment::leading).padding(EdgeInsets{0, 0, 10, 0}));
}

} // namespace corvane::ui::tabs
