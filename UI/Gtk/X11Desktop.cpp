#include "UI/Gtk/X11Desktop.h"

#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#include <X11/Xatom.h>
#endif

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

std::optional<ScreenRect> dockAtPoint(GdkDisplay* display, ScreenPoint point) {
#ifdef GDK_WINDOWING_X11
    Display* x = xDisplay(display);
    if (!x) return std::nullopt;
    const Window root = DefaultRootWindow(x);
    auto atom = [display](const char* name) { return gdk_x11_get_xatom_by_name_for_display(display, name); };
    const Atom typeProperty = atom("_NET_WM_WINDOW_TYPE");
    const Atom dock = atom("_NET_WM_WINDOW_TYPE_DOCK");
    // The window manager's clients, not the root's children: those are its frames, and it frames
    // panels too.
    for (unsigned long client : longsProperty(x, root, atom("_NET_CLIENT_LIST"), XA_WINDOW, 4096)) {
        bool isDock = false;
        for (unsigned long type : longsProperty(x, client, typeProperty, XA_ATOM, 16)) isDock = isDock || type == dock;
        if (!isDock) continue;
        XWindowAttributes attributes;
        int rootX = 0, rootY = 0;
        Window unused = None;
        if (!XGetWindowAttributes(x, client, &attributes) || attributes.map_state != IsViewable ||
            !XTranslateCoordinates(x, client, root, 0, 0, &rootX, &rootY, &unused))
            continue;
        if (const ScreenRect panel{rootX, rootY, attributes.width, attributes.height}; contains(panel, point))
            return panel;
    }
    return std::nullopt;
#else
    (void)display;
    (void)point;
    return std::nullopt;
#endif
}

} // namespace corvane::ui::gtk
