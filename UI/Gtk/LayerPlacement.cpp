/*
 * Turns a tray click into layer-shell anchors and one margin: the nearest output edge is anchored,
 * and the popover is centred on the click along it, kept within the output. Without a click it
 * picks a corner from the last edge, with no margins.
 */
#include "UI/Gtk/LayerPlacement.h"

#include <algorithm>

namespace corvane::ui::gtk {

namespace {

// With centre 1900, size 400 and extent 1920 this gives 1520, not 1700. A size beyond the extent
// starts at 0.
int clampAlong(int centre, int size, int extent) { return std::max(0, std::min(centre - size / 2, extent - size)); }

} // namespace

LayerPlacement layerPlacement(std::optional<ScreenPoint> click, int width, int height, ScreenRect output,
                              std::optional<OutputEdge> lastEdge) {
    LayerPlacement placement;
    if (!click) {
        // The corner at the right end of the edge the tray's panel was last seen on.
        placement.edge = lastEdge.value_or(OutputEdge::Top);
        placement.top = placement.edge != OutputEdge::Bottom;
        placement.bottom = placement.edge == OutputEdge::Bottom;
        placement.right = placement.edge != OutputEdge::Left;
        placement.left = placement.edge == OutputEdge::Left;
        return placement;
    }
    // The inner max keeps the upper bound from falling below 0 on an empty output, which
    // std::clamp does not allow.
    const int x = std::clamp(click->x, 0, std::max(0, output.width - 1));
    const int y = std::clamp(click->y, 0, std::max(0, output.height - 1));
    const int toTop = y, toBottom = output.height - 1 - y, toLeft = x, toRight = output.width - 1 - x;
    const int nearest = std::min({toTop, toBottom, toLeft, toRight});
    // Ties go to top or bottom before the sides, and to top before bottom.
    if (nearest == toTop || nearest == toBottom) {
        placement.edge = nearest == toTop ? OutputEdge::Top : OutputEdge::Bottom;
        placement.top = placement.edge == OutputEdge::Top;
        placement.bottom = !placement.top;
        placement.left = true;
        placement.marginLeft = clampAlong(x, width, output.width);
    } else {
        placement.edge = nearest == toLeft ? OutputEdge::Left : OutputEdge::Right;
        placement.left = placement.edge == OutputEdge::Left;
        placement.right = !placement.left;
        placement.top = true;
        placement.marginTop = clampAlong(y, height, output.height);
    }
    return placement;
}

} // namespace corvane::ui::gtk
