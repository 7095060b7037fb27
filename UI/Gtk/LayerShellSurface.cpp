#include "UI/Gtk/LayerShellSurface.h"

#include <gtk-layer-shell/gtk-layer-shell.h>

namespace corvane::ui::gtk {

bool layerShellUsable() { return gtk_layer_is_supported(); }

void makeLayerSurface(GtkWindow* window) {
    gtk_layer_init_for_window(window);
    gtk_layer_set_layer(window, GTK_LAYER_SHELL_LAYER_TOP);
    gtk_layer_set_namespace(window, "corvane-popover");
    // No exclusive zone: the compositor moves the surface clear of the bar that holds the tray.
    gtk_layer_set_exclusive_zone(window, 0);
    gtk_layer_set_keyboard_mode(window, GTK_LAYER_SHELL_KEYBOARD_MODE_ON_DEMAND);
}

void placeLayerSurface(GtkWindow* window, const LayerPlacement& placement, GdkMonitor* monitor) {
    gtk_layer_set_monitor(window, monitor);
    gtk_layer_set_anchor(window, GTK_LAYER_SHELL_EDGE_TOP, placement.top);
    gtk_layer_set_anchor(window, GTK_LAYER_SHELL_EDGE_BOTTOM, placement.bottom);
    gtk_layer_set_anchor(window, GTK_LAYER_SHELL_EDGE_LEFT, placement.left);
    gtk_layer_set_anchor(window, GTK_LAYER_SHELL_EDGE_RIGHT, placement.right);
    gtk_layer_set_margin(window, GTK_LAYER_SHELL_EDGE_TOP, placement.marginTop);
    gtk_layer_set_margin(window, GTK_LAYER_SHELL_EDGE_LEFT, placement.marginLeft);
    gtk_layer_set_margin(window, GTK_LAYER_SHELL_EDGE_BOTTOM, 0);
    gtk_layer_set_margin(window, GTK_LAYER_SHELL_EDGE_RIGHT, 0);
}

} // namespace corvane::ui::gtk
