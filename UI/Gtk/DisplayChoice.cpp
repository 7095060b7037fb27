/*
 * Ranks the ways to show the popover from three facts about the session, and finds one of them,
 * layer-shell support, by briefly connecting to the compositor.
 */
#include "UI/Gtk/DisplayChoice.h"

#include <wayland-client.h>

#include <cstring>

namespace corvane::ui::gtk {

DisplayChoice chooseDisplay(bool wayland, bool layerShell, bool x11) {
    if (wayland && layerShell) return {PopoverSurface::LayerSurface, "wayland", std::nullopt};
    // X11 outranks a plain Wayland window because it allows placement; the `*` lets GDK try its
    // other backends if X11 fails.
    if (x11) return {PopoverSurface::PlacedWindow, "x11,*", std::nullopt};
    if (wayland) {
        return {PopoverSurface::PlainWindow, "wayland",
                "[Corvane] The compositor offers no layer-shell and there is no XWayland, so the popover cannot be "
                "placed next to the tray icon: it opens as a normal window."};
    }
    return {PopoverSurface::PlacedWindow, "x11,*", std::nullopt};
}

namespace {

void onGlobal(void* data, wl_registry*, uint32_t, const char* interface, uint32_t) {
    if (std::strcmp(interface, "zwlr_layer_shell_v1") == 0) *static_cast<bool*>(data) = true;
}

void onGlobalRemove(void*, wl_registry*, uint32_t) {}

} // namespace

bool compositorOffersLayerShell() {
    wl_display* display = wl_display_connect(nullptr);
    if (display == nullptr) return false;
    bool found = false;
    static const wl_registry_listener listener = {onGlobal, onGlobalRemove};
    wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &listener, &found);
    // Blocks until the compositor has answered the registry request; without it no global would
    // have been announced and `found` would stay false.
    wl_display_roundtrip(display);
    wl_registry_destroy(registry);
    wl_display_disconnect(display);
    return found;
}

} // namespace corvane::ui::gtk
