#pragma once
// What the X11 window manager knows that GTK does not tell us. Each answer is "unknown" off X11.

#include "UI/Gtk/PopoverPlacement.h"

#include <gtk/gtk.h>

#include <optional>

namespace corvane::ui::gtk {

// The window manager's _NET_ACTIVE_WINDOW names this window.
bool windowManagerNamesActive(GtkWidget* window);

// The panel (a dock window) that holds the point, in screen coordinates: the status item sits in it,
// so the popover opens beside the panel rather than over the item.
std::optional<ScreenRect> dockAtPoint(GdkDisplay* display, ScreenPoint point);

} // namespace corvane::ui::gtk
