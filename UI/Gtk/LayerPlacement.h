#pragma once
// Where a layer-shell popover goes: anchored to the output's edge nearest the tray click, at the
// click's position along that edge. The compositor keeps it clear of the bar that holds the tray.

#include "UI/Gtk/PopoverPlacement.h"

#include <optional>

namespace corvane::ui::gtk {

enum class OutputEdge { Top, Bottom, Left, Right };

struct LayerPlacement {
    bool top = false, bottom = false, left = false, right = false;
    // Distance from the anchored edge across it (the position along the edge the popover hangs from).
    int marginTop = 0, marginLeft = 0;
    // The edge it hangs from; the next opening without a position uses its corner.
    OutputEdge edge = OutputEdge::Top;
    bool operator==(const LayerPlacement&) const = default;
};

// `click` in the output's coordinates, or none where the host sent no position (then the corner of
// `lastEdge`'s side: top-right by default). `output` is the output's size (x and y ignored).
LayerPlacement layerPlacement(std::optional<ScreenPoint> click, int width, int height, ScreenRect output,
                              std::optional<OutputEdge> lastEdge = std::nullopt);

} // namespace corvane::ui::gtk
