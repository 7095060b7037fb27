// On the X display in DISPLAY: with "manager", names a window of ours as the window manager's check
// window (_NET_SUPPORTING_WM_CHECK on the root and on itself); with "compositor", takes screen 0's
// compositing selection (_NET_WM_CM_S0) with a window; with "stale", sets the root's check property to
// a window that does not name itself. Each window carries our pid as _NET_WM_PID. Says "ready", then
// waits to be ended.
#include <xcb/xcb.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
    auto* reply =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t found = reply != nullptr ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(reply);
    return found;
}

void setWindow(xcb_connection_t* c, xcb_window_t on, xcb_atom_t property, xcb_window_t value) {
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, on, property, XCB_ATOM_WINDOW, 32, 1, &value);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const std::string role = argv[1];
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c) != 0) return 1;
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_window_t window = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, -1, -1, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual, 0, nullptr);
    const std::uint32_t pid = static_cast<std::uint32_t>(getpid());
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, atom(c, "_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1, &pid);
    const xcb_atom_t check = atom(c, "_NET_SUPPORTING_WM_CHECK");
    if (role == "manager") {
        setWindow(c, window, check, window);
        setWindow(c, screen->root, check, window);
    } else if (role == "compositor") {
        xcb_set_selection_owner(c, window, atom(c, "_NET_WM_CM_S0"), XCB_CURRENT_TIME);
    } else if (role == "stale") {
        setWindow(c, screen->root, check, window);
    } else {
        return 2;
    }
    // A round trip: everything above has reached the server before we say so.
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    std::puts("ready");
    std::fflush(stdout);
    while (xcb_generic_event_t* event = xcb_wait_for_event(c)) std::free(event);
    xcb_disconnect(c);
}
