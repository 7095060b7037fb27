#pragma once
// Which display the agent opens, and how its popover can sit next to the tray icon there.

#include <optional>
#include <string>

namespace corvane::ui::gtk {

enum class PopoverSurface {
    // A window placed at a screen position (X11, or XWayland under a Wayland session).
    PlacedWindow,
    // A layer-shell surface anchored to the output's edge (wlroots compositors, KDE Plasma, Hyprland).
    LayerSurface,
    // A Wayland session without either: the compositor puts the window where it likes.
    PlainWindow,
};

struct DisplayChoice {
    PopoverSurface surface = PopoverSurface::PlacedWindow;
    // What GDK may open, in order ("x11", "wayland").
    std::string backends;
    // Said once at start-up where the popover cannot be placed next to the icon.
    std::optional<std::string> notice;
};

// `wayland`: WAYLAND_DISPLAY is set; `layerShell`: its compositor offers the layer-shell protocol;
// `x11`: DISPLAY is set (XWayland under a Wayland session).
DisplayChoice chooseDisplay(bool wayland, bool layerShell, bool x11);

// Asks the compositor named by WAYLAND_DISPLAY whether it offers zwlr_layer_shell_v1. False where no
// compositor answers.
bool compositorOffersLayerShell();

} // namespace corvane::ui::gtk
