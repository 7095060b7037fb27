#include "UI/Gtk/PopoverPlacement.h"

#include <algorithm>

namespace corvane::ui::gtk {

ScreenPoint popoverOrigin(ScreenPoint click, int width, int height, ScreenRect area) {
    const int right = area.x + area.width;
    const int bottom = area.y + area.height;
    int x = click.x - width / 2;
    int y = click.y;
    if (y + height > bottom && click.y - height >= area.y) y = click.y - height;
    x = std::max(area.x, std::min(x, right - width));
    y = std::max(area.y, std::min(y, bottom - height));
    return {x, y};
}

} // namespace corvane::ui::gtk
