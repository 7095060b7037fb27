// The popover window on a real GTK, opened by the menu bar controller, with the engine on recording
// fakes: one refresh per opening, no render while hidden, one render per main-loop pass, and the ways
// it closes.
#include "UI/Gtk/PopoverWindow.h"

#include "Engine/CorvaneEngine.h"
#include "UI/MenuBarController.h"
#include "fakes/EngineParts.h"
#include "fakes/FakeStatusItem.h"
#include "gtk/GtkTest.h"

#include <cstdlib>
#include <memory>
#include <string>

namespace corvane::ui {
namespace {

using testing::drainMainLoop;

GtkWindow* popoverWindow() {
    GtkWindow* found = nullptr;
    GList* list = gtk_window_list_toplevels();
    for (GList* item = list; item; item = item->next) {
        GtkWindow* window = GTK_WINDOW(item->data);
        const char* title = gtk_window_get_title(window);
        if (title && std::string(title) == "Corvane") found = window;
    }
    g_list_free(list);
    return found;
}

// Turns the main loop until `done` holds, for at most `passes` short waits; the answer is `done`.
template <class Done> bool pumpUntil(Done done, int passes = 200) {
    for (int i = 0; i < passes && !done(); ++i) {
        drainMainLoop();
        if (!done()) g_usleep(10'000);
    }
    drainMainLoop();
    return done();
}

class PopoverWindowTest : public testing::GtkTest, protected corvane::testing::EngineParts {
protected:
    void SetUp() override {
        testing::GtkTest::SetUp();
        if (IsSkipped()) return;
        engine = CorvaneEngine::create(services());
        useWindow([this] {
            ++builds;
            return vstack({text(engine->statusMessage()),
                           pullDown(text("Cap"), {"Continuous (100%)", "Cap at 50% Duty Cycle"}, [](std::size_t) {})});
        });
        platform->clearCalls();
    }
    void TearDown() override {
        controller.reset();
        drainMainLoop();
    }

    // A controller whose popover is a window building `build`.
    void useWindow(PopoverWindow::ViewBuilder build) {
        controller.reset();
        auto window = std::make_unique<PopoverWindow>(*engine, std::move(build));
        popover = window.get();
        controller =
            std::make_unique<MenuBarController>(*engine, loop, std::make_unique<corvane::testing::FakeStatusItem>(item),
                                                std::move(window), [](const std::string& symbol) { return symbol; });
    }
    // A click on the status item.
    void toggle() { controller->togglePopoverAt(ScreenPosition{400, 30}); }

    std::size_t refreshes() { return platform->callsNamed("detectRunningVMs").size(); }

    std::unique_ptr<CorvaneEngine> engine;
    std::shared_ptr<corvane::testing::StatusItemRecord> item = std::make_shared<corvane::testing::StatusItemRecord>();
    std::unique_ptr<MenuBarController> controller;
    PopoverWindow* popover = nullptr;
    int builds = 0;
};

TEST_F(PopoverWindowTest, EachOpeningRefreshesOnceAndRendersAndTheNextToggleCloses) {
    toggle();
    EXPECT_TRUE(popover->isVisible());
    EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(popoverWindow())));
    EXPECT_TRUE(engine->isPopoverShown()) << "the engine keeps the threads tab live while it shows";
    EXPECT_EQ(refreshes(), 1u);
    EXPECT_EQ(builds, 1);

    toggle();
    EXPECT_FALSE(popover->isVisible());
    EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(popoverWindow())));
    EXPECT_FALSE(engine->isPopoverShown());
    EXPECT_EQ(refreshes(), 1u);

    // A storm of clicks: shown or hidden as the count says, one refresh per opening.
    for (int i = 0; i < 9; ++i) toggle();
    drainMainLoop();
    EXPECT_TRUE(popover->isVisible());
    EXPECT_EQ(refreshes(), 6u);
    controller.reset();
    EXPECT_FALSE(engine->isPopoverShown()) << "a popover destroyed while open is no longer shown";
}

// A reopening puts the window up before its refresh, so the window manager maps it meanwhile; the
// tree is built from the refreshed engine before the main loop can paint.
TEST_F(PopoverWindowTest, ReopeningShowsTheWindowDuringItsRefreshAndRendersTheRefreshedState) {
    std::vector<bool> shownDuringRefresh;
    const auto watch = engine->subscribe([&](EngineProperty property) {
        if (property == EngineProperty::isAWDLGated)
            shownDuringRefresh.push_back(gtk_widget_get_visible(GTK_WIDGET(popoverWindow())));
    });
    bool builtGated = false;
    useWindow([&] {
        builtGated = engine->isAWDLGated();
        return vstack({text(builtGated ? "gated" : "open")});
    });
    toggle(); // the first opening has nothing to show before its refresh
    toggle();
    platform->awdlGated = true;
    toggle();
    EXPECT_TRUE(builtGated) << "rendered before the loop turned, from the refreshed engine";
    // The first opening refreshes while hidden, the reopening while shown.
    EXPECT_EQ(shownDuringRefresh, (std::vector<bool>{false, true}));
    engine->unsubscribe(watch);
}

TEST_F(PopoverWindowTest, EngineChangesRenderOncePerPassAndNotAtAllWhileHidden) {
    engine->setStatusMessage("hidden change");
    engine->setSelectedTab(CorvaneTab::power);
    drainMainLoop();
    EXPECT_EQ(builds, 0);

    popover->showAt(ScreenPosition{400, 30});
    EXPECT_EQ(builds, 1);
    engine->setStatusMessage("one");
    engine->setStatusMessage("two");
    engine->setProcessSearchText("saf");
    engine->setSelectedTab(CorvaneTab::scheduler);
    EXPECT_EQ(builds, 1);
    drainMainLoop();
    EXPECT_EQ(builds, 2);

    popover->hide();
    engine->setStatusMessage("three");
    drainMainLoop();
    EXPECT_EQ(builds, 2);
}

// The popover keeps an edge of the theme's border colour, 1 px wide, on every side.
TEST_F(PopoverWindowTest, ItHasTheThemesOnePixelBorder) {
    popover->showAt(ScreenPosition{100, 30});
    ASSERT_TRUE(pumpUntil([] { return popoverWindow() && gtk_widget_get_mapped(GTK_WIDGET(popoverWindow())); }));
    GtkWidget* window = GTK_WIDGET(popoverWindow());
    GdkRGBA border{};
    ASSERT_TRUE(gtk_style_context_lookup_color(gtk_widget_get_style_context(window), "borders", &border));
    const int width = gtk_widget_get_allocated_width(window), height = gtk_widget_get_allocated_height(window);
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_t* cr = cairo_create(surface);
    gtk_widget_draw(window, cr);
    cairo_surface_flush(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    auto isBorder = [&](int x, int y) {
        const unsigned char* pixel = data + y * stride + x * 4; // B, G, R, A
        return std::abs(pixel[2] - border.red * 255) <= 2 && std::abs(pixel[1] - border.green * 255) <= 2 &&
               std::abs(pixel[0] - border.blue * 255) <= 2;
    };
    EXPECT_TRUE(isBorder(0, height / 2));
    EXPECT_TRUE(isBorder(width - 1, height / 2));
    EXPECT_TRUE(isBorder(width / 2, 0));
    EXPECT_TRUE(isBorder(width / 2, height - 1));
    EXPECT_FALSE(isBorder(1, height / 2)); // one pixel, not more
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
}

guint offScreenWindows() {
    GList* list = gtk_window_list_toplevels();
    guint count = 0;
    for (GList* item = list; item; item = item->next) count += GTK_IS_OFFSCREEN_WINDOW(item->data) ? 1 : 0;
    g_list_free(list);
    return count;
}

// Widgets built ahead of the first click, unseen: the first opening then takes the path of the next
// ones, on screen at once with them, and nothing was shown before.
TEST_F(PopoverWindowTest, PreparedWidgetsMakeTheFirstOpeningLikeTheNext) {
    popover->prepare();
    GtkWidget* window = GTK_WIDGET(popoverWindow());
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(pumpUntil([&] { return gtk_bin_get_child(GTK_BIN(window)) != nullptr; }))
        << "the widgets reach the popover after a frame off screen";
    EXPECT_EQ(offScreenWindows(), 0u) << "the window they were styled in is gone";
    EXPECT_TRUE(gtk_widget_get_realized(window));
    EXPECT_FALSE(gtk_widget_get_visible(window));
    EXPECT_FALSE(popover->isVisible());
    EXPECT_EQ(builds, 1);
    popover->prepare(); // once only
    EXPECT_EQ(builds, 1);

    // Their styles were settled off screen: restyling a text in the first showing would throw away its
    // layout and shape it again.
    guint restyledTexts = 0;
    const guint styleUpdated = g_signal_lookup("style-updated", GTK_TYPE_WIDGET);
    const gulong hook = g_signal_add_emission_hook(
        styleUpdated, 0,
        [](GSignalInvocationHint*, guint, const GValue* values, gpointer count) -> gboolean {
            if (GTK_IS_LABEL(g_value_get_object(&values[0]))) ++*static_cast<guint*>(count);
            return TRUE;
        },
        &restyledTexts, nullptr);
    popover->present(ScreenPosition{400, 30});
    EXPECT_TRUE(gtk_widget_get_visible(window)) << "placed at once, before the refreshed render";
    popover->show();
    g_signal_remove_emission_hook(styleUpdated, hook);
    EXPECT_EQ(restyledTexts, 0u);
    EXPECT_EQ(builds, 2);
    popover->hide();
}

// A click before the off-screen frame came takes the widgets as they are.
TEST_F(PopoverWindowTest, OpeningBeforeThePreparationEndsUsesItsWidgets) {
    popover->prepare();
    popover->present(ScreenPosition{400, 30});
    GtkWidget* window = GTK_WIDGET(popoverWindow());
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(gtk_widget_get_visible(window));
    EXPECT_NE(gtk_bin_get_child(GTK_BIN(window)), nullptr);
    EXPECT_EQ(offScreenWindows(), 0u);
    popover->show();
    EXPECT_EQ(builds, 2);
    pumpUntil([] { return false; }, 5); // a frame's tick would now find no preparation left
    EXPECT_TRUE(popover->isVisible());
    popover->hide();
}

// Quitting before the frame came leaves no window behind.
TEST_F(PopoverWindowTest, EndingWhilePreparingLeavesNoWindow) {
    popover->prepare();
    ASSERT_EQ(offScreenWindows(), 1u);
    controller.reset();
    popover = nullptr;
    EXPECT_EQ(offScreenWindows(), 0u);
    drainMainLoop(); // no frame comes for it any more
    EXPECT_EQ(popoverWindow(), nullptr);
}

TEST_F(PopoverWindowTest, EscapeCloses) {
    popover->showAt(ScreenPosition{400, 30});
    GdkEvent* key = gdk_event_new(GDK_KEY_PRESS);
    key->key.keyval = GDK_KEY_Escape;
    gboolean handled = FALSE;
    g_signal_emit_by_name(popoverWindow(), "key-press-event", key, &handled);
    gdk_event_free(key);
    EXPECT_TRUE(handled);
    EXPECT_FALSE(popover->isVisible());
    EXPECT_FALSE(engine->isPopoverShown());
}

TEST_F(PopoverWindowTest, LosingFocusClosesAndTheActivationThatFollowsDoesNotReopen) {
    toggle();
    if (!pumpUntil([] { return gtk_window_is_active(popoverWindow()); }))
        GTEST_SKIP() << "the X server gave the popover no focus";

    GtkWidget* other = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_widget_show(other);
    gtk_window_present(GTK_WINDOW(other));
    EXPECT_TRUE(pumpUntil([&] { return !popover->isVisible(); }));
    EXPECT_FALSE(engine->isPopoverShown());

    // The tray click that took the focus now activates the item: it stays closed.
    toggle();
    EXPECT_FALSE(popover->isVisible());
    EXPECT_EQ(refreshes(), 1u);
    // The click after that opens it again.
    toggle();
    EXPECT_TRUE(popover->isVisible());
    EXPECT_EQ(refreshes(), 2u);
    gtk_widget_destroy(other);
}

TEST_F(PopoverWindowTest, FocusMovingToItsOwnMenuKeepsItOpen) {
    toggle();
    if (!pumpUntil([] { return gtk_window_is_active(popoverWindow()); }))
        GTEST_SKIP() << "the X server gave the popover no focus";
    GtkWidget* root = gtk_bin_get_child(GTK_BIN(popoverWindow()));
    GList* children = gtk_container_get_children(GTK_CONTAINER(root));
    GtkWidget* menuButton = GTK_WIDGET(g_list_nth_data(children, 1));
    g_list_free(children);
    ASSERT_TRUE(GTK_IS_MENU_BUTTON(menuButton));
    GtkMenu* menu = gtk_menu_button_get_popup(GTK_MENU_BUTTON(menuButton));

    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(menuButton), TRUE);
    ASSERT_TRUE(pumpUntil([&] { return gtk_widget_get_mapped(GTK_WIDGET(menu)); }));
    pumpUntil([] { return false; }, 20);
    EXPECT_TRUE(popover->isVisible());

    gtk_menu_shell_deactivate(GTK_MENU_SHELL(menu));
    pumpUntil([] { return false; }, 40);
    EXPECT_TRUE(popover->isVisible());
}

} // namespace
} // namespace corvane::ui
