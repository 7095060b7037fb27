#pragma once
// Where the popover goes: hung below the click, centred on it, kept inside the work area.

#include <optional>
#include <vector>

namespace corvane::ui::gtk {

struct ScreenRect {
    int x = 0, y = 0, width = 0, height = 0;
    bool operator==(const ScreenRect&) const = default;
};

struct ScreenPoint {
    int x = 0, y = 0;
    bool operator==(const ScreenPoint&) const = default;
};

bool contains(const ScreenRect& rect, ScreenPoint point);

// The window's origin. Below the click when it fits, above it when the panel is at the bottom;
// then moved inside the work area (a window larger than the area keeps the area's top left).
// Where the panel that holds the click is known, the popover clears the whole panel (below or above a
// top or bottom panel, beside a side panel), so it never covers the item, even where the work area
// still includes the panel.
ScreenPoint popoverOrigin(ScreenPoint click, int width, int height, ScreenRect workArea,
                          std::optional<ScreenRect> panel = std::nullopt);

// GTK places windows in logical pixels, `scale` device pixels each, while the X server gives panels
// in device pixels. A device rectangle in logical pixels, its far edges rounded up, so a window put
// at its bottom or right edge never covers it.
ScreenRect logicalRect(ScreenRect device, int scale);

struct PanelClick {
    ScreenPoint click;               // logical pixels
    std::optional<ScreenRect> panel; // logical pixels: the panel that holds the click
};

// The click and its panel in logical pixels. A tray host that runs at the desktop's scale gives the
// click in logical pixels, one that does not (or that follows the X server's coordinates) in device
// pixels: the reading that falls in a panel is taken (where both do, the one nearer the pointer, which
// a click leaves on the item), else the click as logical pixels alone.
PanelClick panelClick(ScreenPoint click, int scale, const std::vector<ScreenRect>& devicePanels,
                      std::optional<ScreenPoint> pointer = std::nullopt);

} // namespace corvane::ui::gtk
