#include "UI/Gtk/PopoverWindow.h"

#include "Engine/CorvaneEngine.h"
#include "UI/Gtk/CoalescedRender.h"
#include "UI/Gtk/GtkRenderer.h"
#include "UI/Gtk/LayerShellSurface.h"
#include "UI/Gtk/PopoverPlacement.h"
#include "UI/Gtk/X11Desktop.h"

#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

#include <algorithm>
#include <initializer_list>
#include <optional>

namespace corvane::ui {

namespace {

constexpr int kWidth = 480;
constexpr int kHeight = 480;
// A click on the tray icon first takes focus from the popover (which hides it) and then activates
// the item; an activation this soon after such a hide belongs to that same click.
constexpr gint64 kReopenGuardMicros = 300'000;
constexpr guint kFocusCheckMillis = 100;
// After a menu of ours closes, the popover gets the focus back from the window manager a moment
// later (later still while the chosen action runs); until then losing it is not the user leaving.
constexpr gint64 kFocusReturnMicros = 1'000'000;

} // namespace

static void applyEdge(GtkWidget* window) {
    static GtkCssProvider* edge = [] {
        GtkCssProvider* provider = gtk_css_provider_new();
        gtk_css_provider_load_from_data(provider, "window.corvane-popover { border: 1px solid @borders; }", -1,
                                        nullptr);
        return provider;
    }();
    gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(edge),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

struct PopoverWindow::Impl {
    CorvaneEngine& engine;
    ViewBuilder build;
    gtk::PopoverSurface surface;
    GtkWidget* window = nullptr;
    // Below a layer surface: takes the click outside it.
    GtkWidget* catcher = nullptr;
    std::unique_ptr<gtk::GtkRenderer> renderer = std::make_unique<gtk::GtkRenderer>();
    gtk::CoalescedRender render{[this] { renderNow(); }};
    CorvaneEngine::SubscriptionId subscription = 0;
    bool visible = false;
    // A first opening is placed once its content is rendered.
    bool placePending = false;
    std::optional<ScreenPosition> pendingPosition;
    gint64 focusHideTime = 0;
    guint focusCheck = 0;
    // When, during the current focus check, a menu of ours was last seen closed after being open.
    bool menuSeen = false;
    gint64 menuClosedTime = 0;
    std::vector<gulong> settingsHandlers;
    // Where the panels are, read once and again after they change; made at the first placement.
    std::unique_ptr<gtk::PanelGeometry> panels;
    // The edge a layer surface last hung from.
    std::optional<gtk::OutputEdge> lastEdge;
    // Where the widgets wait, before the first opening, for one frame that styles them.
    GtkWidget* staging = nullptr;
    int stagingTicks = 0;
    // A layer surface gets the keyboard a moment after it maps, and the leave of its last showing may
    // come after that: only a focus it had since it opened can be lost.
    bool focusedSinceShown = false;

    Impl(CorvaneEngine& engine, ViewBuilder build, gtk::PopoverSurface surface)
        : engine(engine), build(std::move(build)), surface(surface) {
        window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        GtkWindow* w = GTK_WINDOW(window);
        if (surface == gtk::PopoverSurface::LayerSurface) {
            gtk::makeLayerSurface(w);
            catcher = gtk_window_new(GTK_WINDOW_TOPLEVEL);
            gtk::makeClickCatcher(GTK_WINDOW(catcher));
            g_signal_connect(catcher, "button-press-event", G_CALLBACK(onCaughtClick), this);
        }
        gtk_window_set_title(w, "Corvane");
        gtk_window_set_decorated(w, FALSE);
        gtk_window_set_skip_taskbar_hint(w, TRUE);
        gtk_window_set_skip_pager_hint(w, TRUE);
        gtk_window_set_keep_above(w, TRUE);
        // A utility window takes focus under xfwm4 and the other window managers, which a
        // popup-menu window does not, and focus is what tells us the user moved on.
        gtk_window_set_type_hint(w, GDK_WINDOW_TYPE_HINT_UTILITY);
        gtk_window_set_default_size(w, kWidth, kHeight);
        gtk_widget_set_size_request(window, kWidth, kHeight);
        // The theme's 1 px border, so the popover keeps an edge over a window of the same colour.
        gtk_style_context_add_class(gtk_widget_get_style_context(window), "corvane-popover");
        applyEdge(window);
        g_signal_connect(window, "key-press-event", G_CALLBACK(onKey), this);
        g_signal_connect(window, "notify::is-active", G_CALLBACK(onActiveChanged), this);
        g_signal_connect(window, "delete-event", G_CALLBACK(onDelete), this);

        GtkSettings* settings = gtk_settings_get_default();
        if (settings) {
            for (const char* name : {"notify::gtk-theme-name", "notify::gtk-application-prefer-dark-theme"})
                settingsHandlers.push_back(g_signal_connect(settings, name, G_CALLBACK(onThemeChanged), this));
        }
        renderer->setAfterAction([this] { requestRender(); });
        subscription = engine.subscribe([this](EngineProperty) { requestRender(); });
    }

    ~Impl() {
        if (visible) engine.setPopoverShown(false);
        engine.unsubscribe(subscription);
        render.cancel();
        cancelFocusCheck();
        if (GtkSettings* settings = gtk_settings_get_default()) {
            for (gulong handler : settingsHandlers) g_signal_handler_disconnect(settings, handler);
        }
        renderer.reset(); // destroys the widgets, wherever they are
        if (staging) gtk_widget_destroy(staging);
        gtk_widget_destroy(window);
        if (catcher) gtk_widget_destroy(catcher);
    }

    // Nothing renders while the popover is hidden: its idle cost is the engine's tick alone.
    void requestRender() {
        if (visible) render.request();
    }

    void renderNow() {
        if (!visible) return;
        GtkWidget* root = renderer->render(build());
        if (gtk_bin_get_child(GTK_BIN(window)) != root) gtk_container_add(GTK_CONTAINER(window), root);
    }

    // The widgets are built ahead of the first click in an off-screen window and kept there for one frame,
    // which lays them out and paints them (only a frame's layout pass settles their styles; a style first
    // settled in the popover's own showing throws away every text layout made before it); then they move
    // to the popover. The styles, text layouts and icon images stay with them, so the first opening costs
    // what a later one does.
    void prepare() {
        if (visible || staging || gtk_bin_get_child(GTK_BIN(window))) return;
        staging = gtk_offscreen_window_new();
        gtk_widget_set_size_request(staging, kWidth, kHeight);
        gtk_style_context_add_class(gtk_widget_get_style_context(staging), "corvane-popover");
        gtk_container_add(GTK_CONTAINER(staging), renderer->render(build()));
        gtk_widget_show(staging);
        gtk_widget_add_tick_callback(staging, &Impl::onStagingFrame, this, nullptr);
    }

    // A tick comes before a frame's layout pass: the second one follows a whole frame.
    static gboolean onStagingFrame(GtkWidget*, GdkFrameClock*, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        if (++self->stagingTicks < 2) return G_SOURCE_CONTINUE;
        self->finishPreparing();
        return G_SOURCE_REMOVE;
    }

    // Also called when the user opens the popover before the frame came.
    void finishPreparing() {
        if (!staging) return;
        // The renderer holds its own reference to the widgets, so they outlive the move.
        GtkWidget* root = gtk_bin_get_child(GTK_BIN(staging));
        gtk_container_remove(GTK_CONTAINER(staging), root);
        gtk_widget_destroy(staging);
        staging = nullptr;
        gtk_container_add(GTK_CONTAINER(window), root);
        gtk_widget_realize(window);
    }

    // The engine keeps the threads tab's list live only while the popover is on screen.
    void markShown(bool shown) {
        visible = shown;
        engine.setPopoverShown(shown);
    }

    void showAt(std::optional<ScreenPosition> at) {
        finishPreparing();
        cancelFocusCheck();
        markShown(true);
        focusedSinceShown = false;
        render.cancel();
        renderNow();
        place(at);
    }

    // From the second opening on, the window goes on screen with the widgets of the last opening, so
    // the window manager maps it while the engine refreshes; the first has nothing to size the window
    // by and is placed once rendered. Nothing is painted before the main loop turns.
    void present(std::optional<ScreenPosition> at) {
        finishPreparing();
        cancelFocusCheck();
        markShown(true);
        focusedSinceShown = false;
        placePending = !gtk_bin_get_child(GTK_BIN(window));
        pendingPosition = at;
        if (!placePending) place(at);
    }

    void show() {
        if (!visible) return;
        render.cancel();
        renderNow();
        if (placePending) {
            placePending = false;
            place(pendingPosition);
        }
    }

    void place(std::optional<ScreenPosition> at) {
        if (surface == gtk::PopoverSurface::LayerSurface) {
            placeOnLayer(at);
        } else if (surface == gtk::PopoverSurface::PlacedWindow) {
            placeWindow(at);
        }
        gtk_widget_show(window);
        present();
    }

    // The compositor places a layer surface: we say which edge and how far along it.
    void placeOnLayer(std::optional<ScreenPosition> at) {
        GdkDisplay* display = gtk_widget_get_display(window);
        std::optional<gtk::ScreenPoint> click;
        if (at) click = gtk::ScreenPoint{at->x, at->y};
        GdkMonitor* monitor = click ? gdk_display_get_monitor_at_point(display, click->x, click->y) : nullptr;
        if (!monitor) monitor = gdk_display_get_primary_monitor(display);
        if (!monitor) monitor = gdk_display_get_monitor(display, 0);
        gtk::ScreenRect output{0, 0, kWidth, kHeight};
        if (monitor) {
            GdkRectangle geometry;
            gdk_monitor_get_geometry(monitor, &geometry);
            output = {geometry.x, geometry.y, geometry.width, geometry.height};
            if (click) click = gtk::ScreenPoint{click->x - geometry.x, click->y - geometry.y};
        }
        GtkRequisition minimum{}, natural{};
        gtk_widget_get_preferred_size(window, &minimum, &natural);
        const auto placement = gtk::layerPlacement(click, kWidth, std::max(kHeight, minimum.height), output, lastEdge);
        lastEdge = placement.edge;
        gtk::placeLayerSurface(GTK_WINDOW(window), placement, monitor);
        gtk::placeClickCatcher(GTK_WINDOW(catcher), monitor);
        gtk_widget_show(catcher);
    }

    void placeWindow(std::optional<ScreenPosition> at) {
        GdkDisplay* display = gtk_widget_get_display(window);
        int x = at ? at->x : 0;
        int y = at ? at->y : 0;
        if (!at) {
            // Some tray hosts, and a second start of the program, send no position: the pointer is
            // where the click was.
            GdkSeat* seat = gdk_display_get_default_seat(display);
            if (GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr)
                gdk_device_get_position(pointer, nullptr, &x, &y);
        }
        GtkRequisition minimum{}, natural{};
        gtk_widget_get_preferred_size(window, &minimum, &natural);
        const int height = std::max(kHeight, minimum.height);
        gtk::ScreenRect area{0, 0, kWidth, height};
        // A point off every monitor (a host that sends odd positions) falls back to the primary one.
        GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, x, y);
        if (!monitor) monitor = gdk_display_get_primary_monitor(display);
        if (!monitor) monitor = gdk_display_get_monitor(display, 0);
        if (!panels) panels = std::make_unique<gtk::PanelGeometry>(display);
        // GDK_SCALE (or the desktop's scaling setting) holds for the whole X screen; the panels come in
        // device pixels. Only there can the click's reading be in doubt, and the pointer settle it.
        const int scale = gdk_window_get_scale_factor(gdk_screen_get_root_window(gtk_widget_get_screen(window)));
        std::optional<gtk::ScreenPoint> pointerAt;
        if (scale > 1) {
            GdkSeat* seat = gdk_display_get_default_seat(display);
            int px = 0, py = 0;
            if (GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr) {
                gdk_device_get_position(pointer, nullptr, &px, &py);
                pointerAt = gtk::ScreenPoint{px, py};
            }
        }
        const gtk::PanelClick resolved = gtk::panelClick({x, y}, scale, panels->docks(), pointerAt);
        if (resolved.click != gtk::ScreenPoint{x, y}) {
            monitor = gdk_display_get_monitor_at_point(display, resolved.click.x, resolved.click.y);
            if (!monitor) monitor = gdk_display_get_primary_monitor(display);
            if (!monitor) monitor = gdk_display_get_monitor(display, 0);
        }
        if (monitor) area = panels->workArea(monitor);
        const gtk::ScreenPoint origin = gtk::popoverOrigin(resolved.click, kWidth, height, area, resolved.panel);
        gtk_window_move(GTK_WINDOW(window), origin.x, origin.y);
    }

    void present() {
#ifdef GDK_WINDOWING_X11
        GdkWindow* gdkWindow = gtk_widget_get_window(window);
        if (gdkWindow && GDK_IS_X11_WINDOW(gdkWindow)) {
            // A fresh timestamp, so focus-stealing prevention lets the window take focus.
            gtk_window_present_with_time(GTK_WINDOW(window), gdk_x11_get_server_time(gdkWindow));
            return;
        }
#endif
        gtk_window_present(GTK_WINDOW(window));
    }

    void hide() {
        cancelFocusCheck();
        markShown(false);
        render.cancel();
        gtk_widget_hide(window);
        if (catcher) gtk_widget_hide(catcher);
    }

    void hideForFocusLoss() {
        if (!visible) return;
        hide();
        focusHideTime = g_get_monotonic_time();
    }

    static gboolean onKey(GtkWidget*, GdkEventKey* event, gpointer data) {
        if (event->keyval != GDK_KEY_Escape) return FALSE;
        static_cast<Impl*>(data)->hide();
        return TRUE;
    }

    static gboolean onCaughtClick(GtkWidget*, GdkEventButton*, gpointer data) {
        static_cast<Impl*>(data)->hide();
        return TRUE;
    }

    static gboolean onDelete(GtkWidget*, GdkEvent*, gpointer data) {
        static_cast<Impl*>(data)->hide();
        return TRUE;
    }

    static void onThemeChanged(GObject*, GParamSpec*, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        self->renderer->invalidateStyles();
        self->requestRender();
    }

    // Focus loss is judged a moment later: a stale focus-out from an earlier closing, or focus
    // passing to a menu of ours, must not close the popover.
    static void onActiveChanged(GObject*, GParamSpec*, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        if (!self->visible) return;
        if (gtk_window_is_active(GTK_WINDOW(self->window))) {
            self->focusedSinceShown = true;
            return;
        }
        if (self->surface == gtk::PopoverSurface::LayerSurface && !self->focusedSinceShown) return;
        if (!self->focusCheck) self->focusCheck = g_timeout_add(kFocusCheckMillis, &Impl::checkFocus, self);
    }

    static gboolean checkFocus(gpointer data) {
        auto* self = static_cast<Impl*>(data);
        if (!self->visible || gtk_window_is_active(GTK_WINDOW(self->window))) {
            self->endFocusCheck();
            return G_SOURCE_REMOVE;
        }
        if (self->renderer->isMenuOpen()) {
            self->menuSeen = true;
            self->menuClosedTime = 0;
            return G_SOURCE_CONTINUE;
        }
        // Our own menu's pointer grab takes the keyboard focus, but the window manager still counts the
        // popover as the active window until the user really moves to another one: keep watching.
        if (gtk::windowManagerNamesActive(self->window)) return G_SOURCE_CONTINUE;
        if (self->menuSeen) {
            const gint64 now = g_get_monotonic_time();
            if (self->menuClosedTime == 0) self->menuClosedTime = now;
            if (now - self->menuClosedTime < kFocusReturnMicros) return G_SOURCE_CONTINUE;
        }
        self->endFocusCheck();
        self->hideForFocusLoss();
        return G_SOURCE_REMOVE;
    }

    void cancelFocusCheck() {
        if (focusCheck) g_source_remove(focusCheck);
        endFocusCheck();
    }

    void endFocusCheck() {
        focusCheck = 0;
        menuSeen = false;
        menuClosedTime = 0;
    }
};

PopoverWindow::PopoverWindow(CorvaneEngine& engine, ViewBuilder build, gtk::PopoverSurface surface)
    : impl_(std::make_unique<Impl>(engine, std::move(build), surface)) {}

PopoverWindow::~PopoverWindow() = default;

bool PopoverWindow::swallowsActivation() {
    const gint64 sinceFocusHide = g_get_monotonic_time() - impl_->focusHideTime;
    if (impl_->focusHideTime != 0 && sinceFocusHide < kReopenGuardMicros) {
        impl_->focusHideTime = 0;
        return true;
    }
    return false;
}

void PopoverWindow::present(std::optional<ScreenPosition> at) { impl_->present(at); }

void PopoverWindow::show() { impl_->show(); }

void PopoverWindow::showAt(std::optional<ScreenPosition> at) { impl_->showAt(at); }

void PopoverWindow::prepare() { impl_->prepare(); }

void PopoverWindow::hide() { impl_->hide(); }

bool PopoverWindow::isVisible() const { return impl_->visible; }

} // namespace corvane::ui
