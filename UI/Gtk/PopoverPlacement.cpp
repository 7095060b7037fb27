#include "UI/Gtk/PopoverPlacement.h"

#include <algorithm>
#include <cstdlib>

namespace corvane::ui::gtk {

bool contains(const ScreenRect& rect, ScreenPoint point) {
    return point.x >= rect.x && point.x < rect.x + rect.width && point.y >= rect.y && point.y < rect.y + rect.height;
}

ScreenPoint popoverOrigin(ScreenPoint click, int width, int height, ScreenRect area, std::optional<ScreenRect> panel) {
    const int right = area.x + area.width;
    const int bottom = area.y + area.height;
    const bool inPanel = panel && contains(*panel, click);
    const bool sidePanel = inPanel && panel->height > panel->width;
    int x = click.x - width / 2;
    // Below the item, or above it where it does not fit; a top or bottom panel's edges stand for the
    // item's, since the click is all we know of the item itself.
    const int itemTop = inPanel && !sidePanel ? panel->y : click.y;
    const int itemBottom = inPanel && !sidePanel ? panel->y + panel->height : click.y;
    int y = itemBottom;
    if (y + height > bottom && itemTop - height >= area.y) y = itemTop - height;
    // Beside a side panel rather than over it: right of it, or left where it does not fit.
    if (sidePanel) {
        x = panel->x + panel->width;
        if (x + width > right && panel->x - width >= area.x) x = panel->x - width;
    }
    x = std::max(area.x, std::min(x, right - width));
    y = std::max(area.y, std::min(y, bottom - height));
    return {x, y};
}

namespace {

int floorDiv(int value, int by) { return value >= 0 ? value / by : -((-value + by - 1) / by); }
int ceilDiv(int value, int by) { return -floorDiv(-value, by); }

} // namespace

ScreenRect logicalRect(ScreenRect device, int scale) {
    scale = std::max(scale, 1);
    const int left = floorDiv(device.x, scale);
    const int top = floorDiv(device.y, scale);
    return {left, top, ceilDiv(device.x + device.width, scale) - left, ceilDiv(device.y + device.height, scale) - top};
}

PanelClick panelClick(ScreenPoint click, int scale, const std::vector<ScreenRect>& devicePanels,
                      std::optional<ScreenPoint> pointer) {
    scale = std::max(scale, 1);
    auto panelAt = [&](ScreenPoint device) -> std::optional<ScreenRect> {
        for (const ScreenRect& panel : devicePanels) {
            if (contains(panel, device)) return logicalRect(panel, scale);
        }
        return std::nullopt;
    };
    const PanelClick asLogical{click, panelAt({click.x * scale, click.y * scale})};
    if (scale == 1) return asLogical;
    const PanelClick asDevice{{floorDiv(click.x, scale), floorDiv(click.y, scale)}, panelAt(click)};
    if (!asDevice.panel) return asLogical;
    if (!asLogical.panel) return asDevice;
    if (!pointer) return asLogical;
    auto distance = [&](ScreenPoint p) { return std::abs(p.x - pointer->x) + std::abs(p.y - pointer->y); };
    return distance(asDevice.click) < distance(asLogical.click) ? asDevice : asLogical;
}

} // namespace corvane::ui::gtk
