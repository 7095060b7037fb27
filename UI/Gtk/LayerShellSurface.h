#pragma once
// The popover as a layer-shell surface on the overlay layer, for compositors that offer the protocol.

#include "UI/Gtk/LayerPlacement.h"

#include <gtk/gtk.h>

namespace corvane::ui::gtk {

// The display GTK opened is a Wayland one whose compositor offers layer-shell.
bool layerShellUsable();

// Makes `window` a layer surface; before it is first shown. Keyboard focus comes on demand, so a
// click elsewhere takes it away and the popover closes as it does on X11.
void makeLayerSurface(GtkWindow* window);

// Anchors the surface as `placement` says, on `monitor` (none: the compositor's choice).
void placeLayerSurface(GtkWindow* window, const LayerPlacement& placement, GdkMonitor* monitor);

// Makes `window` an invisible surface on the top layer over the output's free area (clear of the bar),
// which catches a click outside the popover: sway keeps the keyboard on an on-demand layer surface
// when another window is clicked, so no focus loss tells us. The popover's layer is above it; within
// one layer the order is the compositor's.
void makeClickCatcher(GtkWindow* window);

// Spreads the catcher over `monitor` (none: the compositor's choice).
void placeClickCatcher(GtkWindow* window, GdkMonitor* monitor);

} // namespace corvane::ui::gtk
