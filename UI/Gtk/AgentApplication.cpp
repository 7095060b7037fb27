#include "UI/Gtk/AgentApplication.h"

#include "Engine/CorvaneEngine.h"
#include "Engine/EventLoop.h"
#include "Platform/DesktopNotifications.h"
#include "Platform/StatusItem.h"
#include "UI/AlertNotifier.h"
#include "UI/Gtk/DisplayChoice.h"
#include "UI/Gtk/GtkIcons.h"
#include "UI/Gtk/IconPixmaps.h"
#include "UI/Gtk/LayerShellSurface.h"
#include "UI/Gtk/PopoverWindow.h"
#include "UI/MenuBarController.h"
#include "UI/Toolkit/SymbolIcons.h"
#include "UI/Views/PopoverView.h"

#include <glib-unix.h>
#include <gtk/gtk.h>

#include <csignal>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace corvane::ui {

namespace {

std::string environmentValue(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

struct Agent {
    std::function<CorvaneEngine&()> engineSource;
    std::function<std::shared_ptr<EventLoop>()> loopSource;
    GtkApplication* application = nullptr;
    CorvaneEngine* engine = nullptr;
    gtk::PopoverSurface surface = gtk::PopoverSurface::PlacedWindow;
    // Why the popover cannot sit next to the icon; said by the agent that shows it, not by a second start.
    std::optional<std::string> placementNotice;
    std::unique_ptr<MenuBarController> controller;
    std::unique_ptr<AlertNotifier> notifier;
    std::vector<guint> signalSources;
    PopoverWindow* popover = nullptr; // owned by the controller
    guint prepareSource = 0;

    // False, having said why, when there is no place for the status item.
    bool setUp() {
        engine = &engineSource();
        // The tray host finds our own icons in the same folder the popover uses.
        auto item = makeSystemStatusItem(gtk::corvaneIconDirectory(), std::cout);
        if (!item) return false;
        item = gtk::withIconPixmaps(std::move(item));
        PopoverActions actions{.quit = [this] { g_application_quit(G_APPLICATION(application)); }};
        auto window = std::make_unique<PopoverWindow>(
            *engine, [this, actions] { return popoverView(*engine, actions); }, surface);
        // Once start-up is done and nothing else is waiting, the popover's widgets are built unseen,
        // so that the first opening costs no more than the next ones.
        popover = window.get();
        prepareSource = g_idle_add_full(
            G_PRIORITY_LOW,
            [](gpointer data) {
                auto* self = static_cast<Agent*>(data);
                self->prepareSource = 0;
                self->popover->prepare();
                return G_SOURCE_REMOVE;
            },
            this, nullptr);
        controller =
            std::make_unique<MenuBarController>(*engine, loopSource(), std::move(item), std::move(window),
                                                [](const std::string& symbol) { return iconNameForSymbol(symbol); });
        notifier = std::make_unique<AlertNotifier>(*engine, loopSource(), makeSystemDesktopNotifications(std::cout),
                                                   std::chrono::steady_clock::now, std::cout,
                                                   [this] { return popover != nullptr && popover->isVisible(); });
        // No window is shown while the popover is closed; the agent stays until quit.
        g_application_hold(G_APPLICATION(application));
        return true;
    }

    // The controller closes the popover and takes the item off the bus before the process ends,
    // so the tray drops it at once.
    void tearDown() {
        for (guint source : signalSources) g_source_remove(source);
        signalSources.clear();
        if (prepareSource != 0) g_source_remove(prepareSource);
        prepareSource = 0;
        popover = nullptr;
        notifier.reset();
        controller.reset();
    }
};

gboolean quitOnSignal(gpointer data) {
    g_application_quit(G_APPLICATION(static_cast<Agent*>(data)->application));
    return G_SOURCE_CONTINUE;
}

// In the primary instance: first at start-up, then each time another `corvane` starts.
void onActivate(GApplication*, gpointer data) {
    auto* agent = static_cast<Agent*>(data);
    if (agent->controller) {
        // A second `corvane` carries no click position: the popover opens at the pointer.
        agent->controller->openPopoverAt(std::nullopt);
        return;
    }
    if (!agent->setUp()) {
        g_application_quit(G_APPLICATION(agent->application));
        return;
    }
    if (agent->placementNotice) std::cout << *agent->placementNotice << std::endl;
    std::cout << "[Corvane] Menu bar agent active." << std::endl;
}

// "DISPLAY=:1" and/or "WAYLAND_DISPLAY=wayland-0": the displays GTK was asked to open.
std::string displaysNamed() {
    std::string named;
    for (const char* variable : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        const std::string value = environmentValue(variable);
        if (value.empty()) continue;
        if (!named.empty()) named += " or ";
        named += std::string(variable) + "=" + value;
    }
    return named;
}

} // namespace

int runAgent([[maybe_unused]] int argc, char** argv, std::function<CorvaneEngine&()> engine,
             std::function<std::shared_ptr<EventLoop>()> loop) {
    const std::string displays = displaysNamed();
    if (displays.empty()) {
        std::cerr << "[Corvane] No display: neither DISPLAY nor WAYLAND_DISPLAY is set, so the menu bar agent "
                     "cannot start; run `corvane help` for the command-line commands."
                  << std::endl;
        return 1;
    }
    // A layer surface where the compositor offers one; else X11 (XWayland under Wayland), where the popover
    // can be placed below the click.
    const bool wayland = !environmentValue("WAYLAND_DISPLAY").empty();
    const gtk::DisplayChoice choice =
        gtk::chooseDisplay(wayland, wayland && gtk::compositorOffersLayerShell(), !environmentValue("DISPLAY").empty());
    gdk_set_allowed_backends(choice.backends.c_str());
    int gtkArgc = 1;
    char** gtkArgv = argv;
    if (!gtk_init_check(&gtkArgc, &gtkArgv)) {
        std::cerr << "[Corvane] Cannot open the display " << displays
                  << ", so the menu bar agent cannot start; run `corvane help` for the command-line commands."
                  << std::endl;
        return 1;
    }

    Agent agent{.engineSource = std::move(engine), .loopSource = std::move(loop)};
    agent.surface = choice.surface;
    // GDK_BACKEND may have opened another display than the one chosen.
    if (agent.surface == gtk::PopoverSurface::LayerSurface && !gtk::layerShellUsable())
        agent.surface = gtk::PopoverSurface::PlacedWindow;
    if (agent.surface == gtk::PopoverSurface::PlainWindow) agent.placementNotice = choice.notice;
    agent.application = gtk_application_new("com.corvane.app", G_APPLICATION_DEFAULT_FLAGS);
    g_signal_connect(agent.application, "activate", G_CALLBACK(onActivate), &agent);
    // Registering on the session bus tells the first agent from a second one. Without a bus
    // GLib would run a lone instance that no tray can show: refuse instead.
    GError* error = nullptr;
    const bool registered = g_application_register(G_APPLICATION(agent.application), nullptr, &error);
    if (!registered || g_application_get_dbus_connection(G_APPLICATION(agent.application)) == nullptr) {
        std::cerr << "[Corvane] Cannot reach the session bus"
                  << (error != nullptr ? std::string(" (") + error->message + ")" : std::string())
                  << ", so the menu bar agent cannot start." << std::endl;
        if (error != nullptr) g_error_free(error);
        g_object_unref(agent.application);
        return 1;
    }
    for (int signalNumber : {SIGTERM, SIGINT, SIGHUP}) {
        agent.signalSources.push_back(g_unix_signal_add(signalNumber, quitOnSignal, &agent));
    }
    // Arguments are the command line's; the agent is started with none.
    const int status = g_application_run(G_APPLICATION(agent.application), 1, argv);
    agent.tearDown();
    g_object_unref(agent.application);
    return status;
}

} // namespace corvane::ui
