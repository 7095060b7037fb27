/*
 * Sets up two kinds of layer-shell window: the popover on the overlay layer, and a transparent
 * click catcher beneath it on the top layer. Each is made a layer surface once, then assigned to a
 * monitor by its own place function, which for the popover also applies the anchors and margins.
 */
#include "UI/Gtk/LayerShellSurface.h"

#include <gtk-layer-shell/gtk-layer-shell.h>

#include <initializer_list>

namespace corvane::ui::gtk {

bool layerShellUsable() { return gtk_layer_is_supported(); }

void makeLayerSurface(GtkWindow* window) {
    // This comes before the other layer calls, which act on a window already set up as a layer
    // surface.
    gtk_layer_init_for_window(window);
    // Above the click catcher on the top layer.
    gtk_layer_set_layer(window, GTK_LAYER_SHELL_LAYER_OVERLAY);
    gtk_layer_set_namespace(window, "corvane-popover");
    // No exclusive zone: the compositor moves the surface clear of the bar that holds the tray.
    gtk_layer_set_exclusive_zone(window, 0);
    gtk_layer_set_keyboard_mode(window, GTK_LAYER_SHELL_KEYBOARD_MODE_ON_DEMAND);
}

void placeLayerSurface(GtkWindow* window, const LayerPlacement& placement, GdkMonitor* monitor) {
    gtk_layer_set_monitor(window, monitor);
    // All four anchors are set, false ones included, so none from an earlier placement stays in
    // force.
    gtk_layer_set_anchor(window, GTK_LAYER_SHELL_EDGE_TOP, placement.top);
    gtk_layer_set_anchor(window, GTK_LAYER_SHELL_EDGE_BOTTOM, placement.bottom);
    gtk_layer_set_anchor(window, GTK_LAYER_SHELL_EDGE_LEFT, placement.left);
    gtk_layer_set_anchor(window, GTK_LAYER_SHELL_EDGE_RIGHT, placement.right);
    gtk_layer_set_margin(window, GTK_LAYER_SHELL_EDGE_TOP, placement.marginTop);
    gtk_layer_set_margin(window, GTK_LAYER_SHELL_EDGE_LEFT, placement.marginLeft);
    gtk_layer_set_margin(window, GTK_LAYER_SHELL_EDGE_BOTTOM, 0);
    gtk_layer_set_margin(window, GTK_LAYER_SHELL_EDGE_RIGHT, 0);
}

namespace {

gboolean paintNothing(GtkWidget*, cairo_t* cairo, gpointer) {
    // The source operator replaces what is in the buffer; painting a fully transparent colour with
    // the default operator would change nothing.
    cairo_set_operator(cairo, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_rgba(cairo, 0, 0, 0, 0);
    cairo_paint(cairo);
    // Stops the draw signal here, so GTK's own drawing does not follow.
    return TRUE;
}

} // namespace

void makeClickCatcher(GtkWindow* window) {
    GtkWidget* widget = GTK_WIDGET(window);
    // Transparency needs a visual with an alpha channel; where the screen has none, the window
    // keeps its default.
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(widget)))
        gtk_widget_set_visual(widget, rgba);
    gtk_widget_set_app_paintable(widget, TRUE);
    g_signal_connect(widget, "draw", G_CALLBACK(paintNothing), nullptr);
    // A touch outside comes as an emulated press.
    gtk_widget_add_events(widget, GDK_BUTTON_PRESS_MASK);
    gtk_window_set_decorated(window, FALSE);
    gtk_layer_init_for_window(window);
    gtk_layer_set_layer(window, GTK_LAYER_SHELL_LAYER_TOP);
    gtk_layer_set_namespace(window, "corvane-popover-catcher");
    gtk_layer_set_exclusive_zone(window, 0);
    // The catcher takes no keyboard focus, so showing or clicking it does not draw typing away
    // from the popover.
    gtk_layer_set_keyboard_mode(window, GTK_LAYER_SHELL_KEYBOARD_MODE_NONE);
    // Anchoring to opposite edges on both axes stretches the surface over the free area, so no
    // size is needed.
    for (auto edge :
         {GTK_LAYER_SHELL_EDGE_TOP, GTK_LAYER_SHELL_EDGE_BOTTOM, GTK_LAYER_SHELL_EDGE_LEFT, GTK_LAYER_SHELL_EDGE_RIGHT})
        gtk_layer_set_anchor(window, edge, TRUE);
}

void placeClickCatcher(GtkWindow* window, GdkMonitor* monitor) { gtk_layer_set_monitor(window, monitor); }

} // namespace corvane::ui::gtk
