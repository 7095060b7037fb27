#pragma once
// Where the popover goes: hung below the click, centred on it, kept inside the work area.

#include <optional>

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

} // namespace corvane::ui::gtk
