#include "UI/Gtk/PopoverPlacement.h"

#include <algorithm>

namespace corvane::ui::gtk {

namespace {

bool contains(const ScreenRect& rect, ScreenPoint point) {
    return point.x >= rect.x && point.x < rect.x + rect.width && point.y >= rect.y && point.y < rect.y + rect.height;
}

} // namespace

ScreenPoint popoverOrigin(ScreenPoint click, int width, int height, ScreenRect area,
                          std::optional<ScreenRect> panel) {
    const int right = area.x + area.width;
    const int bottom = area.y + area.height;
    // The item's top and bottom edges: the panel's where it holds the click, else the click itself.
    int itemTop = click.y, itemBottom = click.y;
    if (panel && contains(*panel, click)) {
        itemTop = panel->y;
        itemBottom = panel->y + panel->height;
    }
    int x = click.x - width / 2;
    int y = itemBottom;
    if (y + height > bottom && itemTop - height >= area.y) y = itemTop - height;
    x = std::max(area.x, std::min(x, right - width));
    y = std::max(area.y, std::min(y, bottom - height));
    return {x, y};
}

} // namespace corvane::ui::gtk
