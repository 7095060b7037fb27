// Where the panels are, on a real X server: read at the first question, answered from memory after
// that, and read again only once the server reports that a panel or the work area changed. A second
// X connection plays the panel and the window manager.
#include "UI/Gtk/X11Desktop.h"

#include "gtk/GtkTest.h"

#include <gdk/gdkx.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <functional>
#include <optional>
#include <vector>

namespace corvane::ui::gtk {
namespace {

using testing::drainMainLoop;

class PanelGeometryTest : public testing::GtkTest {
protected:
    void SetUp() override {
        testing::GtkTest::SetUp();
        if (IsSkipped()) return;
        display = gdk_display_get_default();
        if (!GDK_IS_X11_DISPLAY(display)) GTEST_SKIP() << "the display is not an X11 one";
        own = GDK_DISPLAY_XDISPLAY(display);
        other = XOpenDisplay(DisplayString(own));
        ASSERT_NE(other, nullptr);
        root = DefaultRootWindow(other);
        dock = XCreateSimpleWindow(other, root, 0, 0, 200, 28, 0, 0, 0);
        const Atom dockType = XInternAtom(other, "_NET_WM_WINDOW_TYPE_DOCK", False);
        XChangeProperty(other, dock, XInternAtom(other, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&dockType), 1);
        XMapWindow(other, dock);
        // An ordinary client beside the panel, listed too.
        plain = XCreateSimpleWindow(other, root, 0, 300, 100, 100, 0, 0, 0);
        XMapWindow(other, plain);
        setRootWindows("_NET_CLIENT_LIST", {dock, plain});
        sync();
    }

    void TearDown() override {
        if (other == nullptr) return;
        for (const char* property : {"_NET_CLIENT_LIST", "_NET_ACTIVE_WINDOW", "_NET_WORKAREA"})
            XDeleteProperty(other, root, XInternAtom(other, property, False));
        XDestroyWindow(other, dock);
        XDestroyWindow(other, plain);
        XCloseDisplay(other);
        drainMainLoop();
    }

    void setRootWindows(const char* property, std::vector<Window> windows) {
        std::vector<long> values(windows.begin(), windows.end());
        XChangeProperty(other, root, XInternAtom(other, property, False), XA_WINDOW, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(values.data()), static_cast<int>(values.size()));
    }

    // What the other client did has reached the server, and GDK has seen every event it caused.
    void sync() {
        XSync(other, False);
        XSync(own, False);
        drainMainLoop();
    }

    GdkDisplay* display = nullptr;
    Display* own = nullptr;
    Display* other = nullptr;
    Window root = 0, dock = 0, plain = 0;
};

TEST_F(PanelGeometryTest, ReadOnceAndAgainOnlyAfterAPanelOrTheWorkAreaChanges) {
    PanelGeometry panels(display);
    EXPECT_EQ(panels.reads(), 0u);
    EXPECT_EQ(panels.dockAt({10, 10}), (ScreenRect{0, 0, 200, 28}));
    EXPECT_EQ(panels.reads(), 1u);
    EXPECT_EQ(panels.dockAt({10, 310}), std::nullopt) << "an ordinary window is no panel";
    GdkMonitor* monitor = gdk_display_get_monitor(display, 0);
    const ScreenRect area = panels.workArea(monitor);
    EXPECT_EQ(panels.workArea(monitor), area);
    for (int i = 0; i < 100; ++i) panels.dockAt({10, 10});
    EXPECT_EQ(panels.reads(), 1u) << "answered from memory";

    // What happens on a desktop all the time, and changes nothing of the panels.
    setRootWindows("_NET_ACTIVE_WINDOW", {plain});
    XMoveWindow(other, plain, 20, 320);
    sync();
    panels.dockAt({10, 10});
    EXPECT_EQ(panels.reads(), 1u);

    struct Change {
        const char* what;
        std::function<void()> make;
        ScreenPoint probe;
        std::optional<ScreenRect> found;
    };
    const std::vector<Change> changes = {
        {"the panel moves and grows",
         [&] { XMoveResizeWindow(other, dock, 0, 50, 300, 30); },
         {10, 60},
         ScreenRect{0, 50, 300, 30}},
        {"the work area changes",
         [&] {
             const long workArea[4] = {0, 80, 1280, 720};
             XChangeProperty(other, root, XInternAtom(other, "_NET_WORKAREA", False), XA_CARDINAL, 32, PropModeReplace,
                             reinterpret_cast<const unsigned char*>(workArea), 4);
         },
         {10, 60},
         ScreenRect{0, 50, 300, 30}},
        {"the panel is unmapped", [&] { XUnmapWindow(other, dock); }, {10, 60}, std::nullopt},
        {"it is mapped again", [&] { XMapWindow(other, dock); }, {10, 60}, ScreenRect{0, 50, 300, 30}},
        {"the client list no longer names it",
         [&] { setRootWindows("_NET_CLIENT_LIST", {plain}); },
         {10, 60},
         std::nullopt},
    };
    unsigned reads = panels.reads();
    for (const auto& change : changes) {
        SCOPED_TRACE(change.what);
        change.make();
        sync();
        EXPECT_EQ(panels.reads(), reads) << "nothing is read before the next question";
        EXPECT_EQ(panels.dockAt(change.probe), change.found);
        panels.workArea(monitor);
        EXPECT_EQ(panels.reads(), ++reads) << "read again once, for both";
    }
}

// A panel that goes between the client list and its read is skipped, and the agent lives on: an X
// error about another client's window is not GDK's to end the program over.
TEST_F(PanelGeometryTest, APanelGoneBeforeItIsReadIsSkipped) {
    const Window gone = XCreateSimpleWindow(other, root, 0, 0, 10, 10, 0, 0, 0);
    XDestroyWindow(other, gone);
    setRootWindows("_NET_CLIENT_LIST", {gone, dock});
    sync();
    PanelGeometry panels(display);
    EXPECT_EQ(panels.dockAt({10, 10}), (ScreenRect{0, 0, 200, 28}));
    EXPECT_EQ(panels.reads(), 1u);
}

} // namespace
} // namespace corvane::ui::gtk
