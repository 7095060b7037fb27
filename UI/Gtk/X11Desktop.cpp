#include "UI/Gtk/X11Desktop.h"

#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#include <X11/Xatom.h>
#endif

#include <algorithm>
#include <string_view>
#include <vector>

namespace corvane::ui::gtk {

#ifdef GDK_WINDOWING_X11
namespace {

// One 32-bit-format property of `window` as a list of longs (XIDs and atoms); empty where absent.
std::vector<unsigned long> longsProperty(Display* x, Window window, Atom property, Atom type, long most) {
    Atom actual = None;
    int format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* data = nullptr;
    std::vector<unsigned long> values;
    if (XGetWindowProperty(x, window, property, 0, most, False, type, &actual, &format, &count, &remaining, &data) ==
            Success &&
        data != nullptr && format == 32) {
        const auto* longs = reinterpret_cast<unsigned long*>(data);
        values.assign(longs, longs + count);
    }
    if (data != nullptr) XFree(data);
    return values;
}

Display* xDisplay(GdkDisplay* display) {
    return display && GDK_IS_X11_DISPLAY(display) ? GDK_DISPLAY_XDISPLAY(display) : nullptr;
}

// The root properties that say where panels are or what space they leave.
bool sayPanelsChanged(std::string_view name) {
    return name == "_NET_CLIENT_LIST" || name == "_NET_WORKAREA" || name == "_NET_CURRENT_DESKTOP" ||
           name.substr(0, 16) == "_GTK_WORKAREAS_D";
}

} // namespace
#endif

bool windowManagerNamesActive(GtkWidget* window) {
#ifdef GDK_WINDOWING_X11
    GdkWindow* own = gtk_widget_get_window(window);
    Display* x = xDisplay(gtk_widget_get_display(window));
    if (!own || !GDK_IS_X11_WINDOW(own) || !x) return false;
    const Atom active = gdk_x11_get_xatom_by_name_for_display(gtk_widget_get_display(window), "_NET_ACTIVE_WINDOW");
    const auto named = longsProperty(x, DefaultRootWindow(x), active, XA_WINDOW, 1);
    return named.size() == 1 && named[0] == GDK_WINDOW_XID(own);
#else
    (void)window;
    return false;
#endif
}

struct PanelGeometry::Callbacks {
    static void changed(PanelGeometry* self) {
        self->stale_ = true;
        self->workAreas_.clear();
    }

    static void screenChanged(GdkScreen*, gpointer data) { changed(static_cast<PanelGeometry*>(data)); }

#ifdef GDK_WINDOWING_X11
    // Sees every event of the display before GDK does, and leaves each to GDK.
    static GdkFilterReturn filter(GdkXEvent* native, GdkEvent*, gpointer data) {
        auto* self = static_cast<PanelGeometry*>(data);
        const auto* event = static_cast<const XEvent*>(native);
        Display* x = xDisplay(self->display_);
        if (self->stale_ || !x) return GDK_FILTER_CONTINUE;
        switch (event->type) {
        case PropertyNotify:
            // GDK keeps the names of atoms it has looked up: each root property costs one lookup ever.
            if (event->xproperty.window == DefaultRootWindow(x) &&
                sayPanelsChanged(gdk_x11_get_xatom_name_for_display(self->display_, event->xproperty.atom)))
                changed(self);
            break;
        case ConfigureNotify:
        case MapNotify:
        case UnmapNotify:
        case DestroyNotify:
        case ReparentNotify:
            if (std::any_of(self->docks_.begin(), self->docks_.end(),
                            [event](const Dock& dock) { return dock.window == event->xany.window; }))
                changed(self);
            break;
        default: break;
        }
        return GDK_FILTER_CONTINUE;
    }
#endif
};

PanelGeometry::PanelGeometry(GdkDisplay* display) : display_(display) {
    if (!display_) return;
    g_object_ref(display_);
    screen_ = gdk_display_get_default_screen(display_);
    for (const char* signal : {"monitors-changed", "size-changed"})
        handlers_.push_back(g_signal_connect(screen_, signal, G_CALLBACK(Callbacks::screenChanged), this));
#ifdef GDK_WINDOWING_X11
    if (Display* x = xDisplay(display_)) {
        // The window manager announces its client list and work area as root properties: added to what
        // this connection already selects on the root, so GDK's own selection stays.
        XWindowAttributes root;
        if (XGetWindowAttributes(x, DefaultRootWindow(x), &root))
            XSelectInput(x, DefaultRootWindow(x), root.your_event_mask | PropertyChangeMask);
        gdk_window_add_filter(nullptr, Callbacks::filter, this);
    }
#endif
}

PanelGeometry::~PanelGeometry() {
    if (!display_) return;
#ifdef GDK_WINDOWING_X11
    if (xDisplay(display_)) gdk_window_remove_filter(nullptr, Callbacks::filter, this);
#endif
    for (gulong handler : handlers_) g_signal_handler_disconnect(screen_, handler);
    g_object_unref(display_);
}

void PanelGeometry::readDocks() {
    if (!stale_) return;
    // A change reported from here on is seen by the filter and makes the next placement read again.
    stale_ = false;
    docks_.clear();
#ifdef GDK_WINDOWING_X11
    Display* x = xDisplay(display_);
    if (!x) return;
    ++reads_;
    const Window root = DefaultRootWindow(x);
    auto atom = [this](const char* name) { return gdk_x11_get_xatom_by_name_for_display(display_, name); };
    const Atom typeProperty = atom("_NET_WM_WINDOW_TYPE");
    const Atom dock = atom("_NET_WM_WINDOW_TYPE_DOCK");
    // Another client's window can go at any moment: its errors are ours to ignore, not GDK's to end
    // the agent over.
    gdk_x11_display_error_trap_push(display_);
    // The window manager's clients, not the root's children: those are its frames, and it frames
    // panels too.
    for (unsigned long client : longsProperty(x, root, atom("_NET_CLIENT_LIST"), XA_WINDOW, 4096)) {
        const auto types = longsProperty(x, client, typeProperty, XA_ATOM, 16);
        if (std::find(types.begin(), types.end(), dock) == types.end()) continue;
        // Told when it moves, resizes, maps, unmaps or goes; selected before it is read, so no change
        // falls between the read and the selection.
        XSelectInput(x, client, StructureNotifyMask);
        Dock found{.window = client};
        XWindowAttributes attributes;
        int rootX = 0, rootY = 0;
        Window unused = None;
        if (XGetWindowAttributes(x, client, &attributes) && attributes.map_state == IsViewable &&
            XTranslateCoordinates(x, client, root, 0, 0, &rootX, &rootY, &unused))
            found.rect = ScreenRect{rootX, rootY, attributes.width, attributes.height};
        docks_.push_back(found);
    }
    gdk_x11_display_error_trap_pop_ignored(display_);
#endif
}

std::optional<ScreenRect> PanelGeometry::dockAt(ScreenPoint point) {
    readDocks();
    for (const Dock& dock : docks_) {
        if (dock.rect && contains(*dock.rect, point)) return dock.rect;
    }
    return std::nullopt;
}

std::vector<ScreenRect> PanelGeometry::docks() {
    readDocks();
    std::vector<ScreenRect> rects;
    for (const Dock& dock : docks_) {
        if (dock.rect) rects.push_back(*dock.rect);
    }
    return rects;
}

ScreenRect PanelGeometry::workArea(GdkMonitor* monitor) {
    if (stale_) {
        workAreas_.clear();
        readDocks();
    }
    auto known = workAreas_.find(monitor);
    if (known != workAreas_.end()) return known->second;
    GdkRectangle area;
    gdk_monitor_get_workarea(monitor, &area);
    return workAreas_[monitor] = ScreenRect{area.x, area.y, area.width, area.height};
}

} // namespace corvane::ui::gtk
