#pragma once
// The pieces the tab pages share: the header, the card frame, the switch card, the USB port row,
// the scrolling page and the secondary caption texts.

#include "UI/Toolkit/ViewNode.h"

#include <functional>
#include <string>
#include <vector>

namespace corvane {
struct USBPortPowerOut;
}

namespace corvane::ui::tabs {

// Title (headline) with its source on the right (caption2, secondary) over a one-line
// description; padded 10 left and right and 6 on top.
Node tabHeader(std::string title, std::string source, std::string description);

// Content padded 10 on a full-width control-background card with corner radius 8, set 10 in from
// both sides.
Node card(Node content);

// A card with a switch: the icon (16 pt), the title (subheadline, semibold) over its subtitle and
// the switch at the right, named by the title; the description below.
Node toggleCard(std::string icon, NamedColor iconColor, std::string title, std::string subtitle,
                std::string description, bool isOn, std::function<void(bool)> onToggle,
                const std::string& unavailableReason = "");

// One USB port delivering power: "Port #<index>:", its current and voltage, `vconn` when the port
// draws VConn power, and `total` at the right; keyed by the port's id.
Node usbPortRow(const USBPortPowerOut& port, std::string vconn, std::string total);

// A vertically scrolling page: the sections stacked leading, 14 apart, 10 free at the bottom.
Node tabPage(std::vector<Node> sections);

// A small bold tag ("E-Core", "VAMPIRE") of `size` points in `tint`, on a faint tint of it.
Node badge(std::string content, NamedColor tint, double size);

// Text in secondary colour in the given font.
Node secondaryText(std::string content, Font font);
Node caption2Secondary(std::string content);

// The fonts the tabs use by their platform names.
Font headline();
Font subheadline(FontWeight weight = FontWeight::regular);
Font caption(FontWeight weight = FontWeight::regular);
Font caption2(FontWeight weight = FontWeight::regular);

} // namespace corvane::ui::tabs
