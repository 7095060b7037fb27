#pragma once
// What the X11 window manager knows that GTK does not tell us. Each answer is "unknown" off X11.

#include "UI/Gtk/PopoverPlacement.h"

#include <gtk/gtk.h>

#include <map>
#include <optional>
#include <vector>

namespace corvane::ui::gtk {

// The window manager's _NET_ACTIVE_WINDOW names this window.
bool windowManagerNamesActive(GtkWidget* window);

// The panels (dock windows) and the monitors' work areas, read from the X server at the first
// placement and then only after the server reports a change (the window manager's client list or
// work area, a panel moved, resized, mapped or gone, a monitor added or removed). An opening of the
// popover, however many come, makes no round trip for them.
class PanelGeometry {
public:
    explicit PanelGeometry(GdkDisplay* display);
    ~PanelGeometry();
    PanelGeometry(const PanelGeometry&) = delete;
    PanelGeometry& operator=(const PanelGeometry&) = delete;

    // The panel that holds the point, in screen coordinates: the status item sits in it, so the
    // popover opens beside the panel rather than over the item.
    std::optional<ScreenRect> dockAt(ScreenPoint point);
    // Every viewable panel, in the X server's device pixels (GDK_SCALE of them to a logical one).
    std::vector<ScreenRect> docks();
    // The monitor's work area, as GDK gives it.
    ScreenRect workArea(GdkMonitor* monitor);
    // How many times the panels were read from the server.
    unsigned reads() const { return reads_; }

    // For the display's callbacks.
    struct Callbacks;

private:
    struct Dock {
        unsigned long window = 0;
        std::optional<ScreenRect> rect; // none while not viewable
    };
    void readDocks();

    GdkDisplay* display_;
    GdkScreen* screen_ = nullptr;
    bool stale_ = true;
    unsigned reads_ = 0;
    std::vector<Dock> docks_;
    std::map<GdkMonitor*, ScreenRect> workAreas_;
    std::vector<gulong> handlers_;
};

} // namespace corvane::ui::gtk
