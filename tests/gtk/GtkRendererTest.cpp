// The renderer on a real GTK: widgets are reused by place and key, only changes touch them,
// controls report the user's edits and never the renderer's own writes.
#include "UI/Gtk/GtkRenderer.h"
#include "UI/Gtk/GtkStyle.h"
#include "UI/Views/TabSection.h"
#include "gtk/GtkTest.h"

#include <gmock/gmock.h>

#include <cmath>
#include <string>
#include <vector>

namespace corvane::ui::gtk {
namespace {

using testing::drainMainLoop;
using ::testing::ElementsAre;

// The children on show, in order (rows that left a list stay in it hidden).
std::vector<GtkWidget*> childrenOf(GtkWidget* container) {
    std::vector<GtkWidget*> out;
    GList* list = gtk_container_get_children(GTK_CONTAINER(container));
    for (GList* item = list; item; item = item->next) {
        // Hidden children are skipped because a keyed list keeps departed rows in the container;
        // counting them would make a shortened list look unchanged.
        if (gtk_widget_get_visible(GTK_WIDGET(item->data))) out.push_back(GTK_WIDGET(item->data));
    }
    // Frees the list cells alone. The widgets belong to the container, so the pointers in the
    // result are valid just as long as it keeps them.
    g_list_free(list);
    return out;
}

// Keeps one renderer for the whole test, so each show() after the first is a comparison with the
// tree shown before it. That is what lets a test hold on to a widget pointer and ask whether a
// later render reused it.
class GtkRendererTest : public testing::GtkTest {
protected:
    void TearDown() override {
        // Runs before the fixture's members are destroyed, so the widgets go away while the
        // renderer and the callbacks it holds still exist. A test that never called show() has no
        // window to destroy.
        if (window) gtk_widget_destroy(window);
    }

    // Renders into a shown window, as the popover does.
    void show(const Node& tree) {
        GtkWidget* root = renderer.render(tree);
        if (!window) {
            window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
            gtk_window_set_default_size(GTK_WINDOW(window), 480, 480);
        }
        // The root is added on the first render and left alone while the renderer returns the same
        // one; a GtkBin holds a single child and GTK warns when a widget that already has a parent
        // is added again.
        if (gtk_bin_get_child(GTK_BIN(window)) != root) gtk_container_add(GTK_CONTAINER(window), root);
        gtk_widget_show(window);
        // GTK lays out changes from the main loop, so the tests that read allocations, scroll
        // positions or window sizes straight after show() depend on this.
        drainMainLoop();
    }

    // The renderer's counter is cumulative, so the cost of one render is the difference around it.
    // The call also puts the tree on show: a second call with an equal tree therefore compares it
    // with itself and should give 0.
    std::uint64_t mutationsOf(const Node& tree) {
        const std::uint64_t before = renderer.mutationCount();
        show(tree);
        return renderer.mutationCount() - before;
    }

    GtkRenderer renderer;
    GtkWidget* window = nullptr;
};

// One of every kind, with modifiers, as the popover uses them.
Node everyKind(const std::string& title, double sliderValue = 80) {
    // Each call builds its callbacks anew, so two trees with the same title still hold different
    // function objects. A count of 0 between them therefore also shows that swapping callbacks is
    // not counted as touching a widget.
    return vstack(
        {
            hstack({image("bolt.shield.fill").font(systemFont(15)).foreground(color(NamedColor::accent)),
                    text(title).font(systemFont(14, FontWeight::bold)),
                    text("Balanced")
                        .font(systemFont(10, FontWeight::medium))
                        .padding(EdgeInsets{2, 6, 2, 6})
                        .background(color(NamedColor::accent, 0.15))
                        .cornerRadius(4),
                    spacer(), button(image("power"), [] {}).help("Quit Corvane")},
                   8),
            divider(),
            scrollArea(hstack({button("Dashboard", [] {}), button("Threads", [] {})}, 4), Axis::horizontal, false),
            grid({text("a"), text("b"), text("c")}, 2, 10),
            overlay({filledShape(ShapeKind::roundedRectangle).frame({.height = 4, .fillsWidth = true}),
                     filledShape(ShapeKind::roundedRectangle, 0.4).foreground(color(NamedColor::green))},
                    Alignment::leading),
            strokedPath({{0, 1}, {0.5, 0.2}, {1, 0.6}}, 1.5).frame({.height = 14, .fillsWidth = true}),
            toggle("Start on Boot", true, [](bool) {}),
            slider(sliderValue, 50, 100, 5, [](double) {}),
            pullDown(text("Cap"), {"Continuous (100%)", "Cap at 50% Duty Cycle"}, [](std::size_t) {}),
            textField("Filter processes...", "", [](const std::string&) {}),
            text("A very long process name that must be cut to one line").singleLine(),
        },
        6, Alignment::leading);
}

TEST_F(GtkRendererTest, AnUnchangedTreeTouchesNoWidgetAndOneNewTextTouchesOne) {
    show(everyKind("Corvane"));
    // widgetAt takes child indexes from the root down: {0, 1} is the first row's second child, the
    // title that follows the shield icon.
    GtkWidget* title = renderer.widgetAt({0, 1});
    ASSERT_TRUE(GTK_IS_LABEL(title));

    EXPECT_EQ(mutationsOf(everyKind("Corvane")), 0u);
    // One label changes its text and nothing else does, so the count is exactly 1. The pointer
    // check after it shows that the label was updated in place, not replaced by a new one.
    EXPECT_EQ(mutationsOf(everyKind("Corvane 2")), 1u);
    EXPECT_EQ(renderer.widgetAt({0, 1}), title);
    EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(title)), "Corvane 2");
    EXPECT_EQ(mutationsOf(everyKind("Corvane 2")), 0u);
}

TEST_F(GtkRendererTest, AChangedKindAtAPlaceGetsANewWidget) {
    show(vstack({text("x"), text("y")}));
    // Kept for its address alone: the widget may be destroyed by the next render, so it must not
    // be used as a widget afterwards.
    GtkWidget* second = renderer.widgetAt({1});
    show(vstack({text("x"), image("cpu")}));
    EXPECT_NE(renderer.widgetAt({1}), second);
    EXPECT_TRUE(GTK_IS_IMAGE(renderer.widgetAt({1})));
    // Still two visible children, so the label that stood here is not left on show beside the
    // image that replaced it.
    EXPECT_EQ(childrenOf(renderer.rootWidget()).size(), 2u);
}

// The texts each visible child of `container` shows first.
std::vector<std::string> rowTexts(GtkWidget* container) {
    std::vector<std::string> out;
    for (GtkWidget* row : childrenOf(container)) {
        GList* inside = gtk_container_get_children(GTK_CONTAINER(row));
        // A row that is empty or does not begin with a label gives "?", so a wrong row shows up in
        // the compared list instead of shifting the texts after it. Each row must itself be a
        // container.
        out.emplace_back(inside && GTK_IS_LABEL(inside->data) ? gtk_label_get_text(GTK_LABEL(inside->data)) : "?");
        g_list_free(inside);
    }
    return out;
}

// Moving a widget in a box restyles all its siblings: a keyed list that reorders keeps its widgets in
// their places and each place shows the row now there; rows that leave and come back, or new rows,
// take widgets over before any are made.
TEST_F(GtkRendererTest, KeyedRowsKeepTheirPlacesWhenTheListReorders) {
    // Key and text are the same string, so rowTexts() tells which keyed row a place now shows,
    // while the widget pointers tell which widgets it shows it with.
    auto rows = [](std::vector<std::string> names) {
        std::vector<Node> children;
        for (const auto& name : names) children.push_back(hstack({text(name)}).keyed(name));
        return vstack(std::move(children));
    };
    show(rows({"a", "b", "c"}));
    GtkWidget* a = renderer.widgetAt({0});
    GtkWidget* b = renderer.widgetAt({1});
    GtkWidget* c = renderer.widgetAt({2});

    show(rows({"c", "a", "b"}));
    // The two checks belong together: the widgets still stand as a, b, c, but their texts read
    // "c", "a", "b". The widget first made for row "a" now shows row "c", so nothing was moved in
    // the box.
    EXPECT_THAT(childrenOf(renderer.rootWidget()), ElementsAre(a, b, c));
    EXPECT_THAT(rowTexts(renderer.rootWidget()), ElementsAre("c", "a", "b"));
    // Rendering the same order again costs nothing, so the new pairing of keys and widgets was
    // remembered and is not worked out afresh as a difference each time.
    EXPECT_EQ(mutationsOf(rows({"c", "a", "b"})), 0u);

    // A new row in front, one gone: the new one takes over the widgets of the one that left.
    show(rows({"d", "c", "b"}));
    EXPECT_THAT(childrenOf(renderer.rootWidget()), ElementsAre(a, b, c));
    EXPECT_THAT(rowTexts(renderer.rootWidget()), ElementsAre("d", "c", "b"));
    EXPECT_EQ(mutationsOf(rows({"d", "c", "b"})), 0u);

    // Rows that left and come back (a filter cleared) are shown again, none made anew.
    show(rows({"b"}));
    EXPECT_THAT(rowTexts(renderer.rootWidget()), ElementsAre("b"));
    show(rows({"d", "c", "b"}));
    EXPECT_THAT(rowTexts(renderer.rootWidget()), ElementsAre("d", "c", "b"));
    // Unordered on purpose: which of the three widgets serves which returning row is left open.
    // The order on screen is covered by the texts, and this check shows just that no fourth widget
    // was made.
    EXPECT_THAT(childrenOf(renderer.rootWidget()), ::testing::UnorderedElementsAre(a, b, c));
    // With none left over, a new row gets widgets of its own.
    show(rows({"d", "c", "b", "e"}));
    const auto now = childrenOf(renderer.rootWidget());
    ASSERT_EQ(now.size(), 4u);
    EXPECT_THAT(rowTexts(renderer.rootWidget()), ElementsAre("d", "c", "b", "e"));
    // All three older widgets are in use by "d", "c" and "b", so the fourth row can have none of
    // them.
    EXPECT_NE(now[3], a);
    EXPECT_NE(now[3], b);
    EXPECT_NE(now[3], c);
}

// A row the user is on (its button focused) is never handed to a new row: the focus stays on the
// process it was given to, not on another that took the row's place.
TEST_F(GtkRendererTest, ANewRowNeverTakesOverTheFocusedRow) {
    // Each row has a label at index 0 and a button at index 1, so {row, 1} below addresses the
    // button that takes the focus.
    auto rows = [](std::vector<std::string> names) {
        std::vector<Node> children;
        for (const auto& name : names) children.push_back(hstack({text(name), button("Pin", [] {})}).keyed(name));
        return vstack(std::move(children));
    };
    for (const bool focusOnLeaving : {true, false}) {
        SCOPED_TRACE(focusOnLeaving ? "the row that leaves is focused" : "another row is focused");
        show(rows({"a", "b", "c"}));
        GtkWidget* a = renderer.widgetAt({0});
        // In the first pass the focus is in row "a", which is about to leave; in the second it is
        // in row "b", which stays.
        GtkWidget* focused = renderer.widgetAt({focusOnLeaving ? 0u : 1u, 1});
        ASSERT_TRUE(GTK_IS_BUTTON(focused));
        gtk_widget_grab_focus(focused);
        ASSERT_EQ(gtk_window_get_focus(GTK_WINDOW(window)), focused);
        show(rows({"d", "b", "c"}));
        // Reads as two cases in one line. With the focus in "a", the new row "d" must not get a's
        // widgets, so the pointers differ; with the focus in "b", row "a" is free to be reused and
        // they are equal.
        EXPECT_EQ(renderer.widgetAt({0}) == a, !focusOnLeaving);
        if (!focusOnLeaving) {
            EXPECT_EQ(gtk_window_get_focus(GTK_WINDOW(window)), focused);
        }
        // Two renders with other keys take "a", "b", "c" and "d" off show, so the second pass
        // begins from a list that displays none of the first pass's rows.
        show(rows({"x"}));
        show(rows({"y"}));
    }

    // The list reorders: the focused row keeps its widgets and moves with its process.
    show(rows({"a", "b", "c"}));
    GtkWidget* focused = renderer.widgetAt({0, 1});
    gtk_widget_grab_focus(focused);
    show(rows({"b", "c", "a"}));
    // Row "a" went from place 0 to place 2 and its button went with it. Without the focus, as in
    // the reordering test before this one, the widgets would have stayed in their places and
    // changed their texts instead.
    EXPECT_EQ(renderer.widgetAt({2, 1}), focused);
    EXPECT_EQ(gtk_window_get_focus(GTK_WINDOW(window)), focused);
    EXPECT_THAT(rowTexts(renderer.rootWidget()), ElementsAre("b", "c", "a"));

    // A button held down likewise: its release must click the process it was pressed on.
    gtk_window_set_focus(GTK_WINDOW(window), nullptr);
    // The list now reads "b", "c", "a", so this is b's button. The focus was cleared just before,
    // so the pressed state alone has to hold the row to its widgets.
    GtkWidget* held = renderer.widgetAt({0, 1});
    // Setting the ACTIVE flag puts the button in the state GTK gives it between press and release,
    // without needing a real pointer event. The next render moves "b" from place 0 to place 2, and
    // the button must follow.
    gtk_widget_set_state_flags(held, GTK_STATE_FLAG_ACTIVE, FALSE);
    show(rows({"c", "a", "b"}));
    EXPECT_EQ(renderer.widgetAt({2, 1}), held);
    EXPECT_THAT(rowTexts(renderer.rootWidget()), ElementsAre("c", "a", "b"));
    // Undone by hand, since no release event will ever arrive to clear the flag.
    gtk_widget_unset_state_flags(held, GTK_STATE_FLAG_ACTIVE);
}

// Rows that left are kept only up to a bound: a list that churns through many keys does not grow.
TEST_F(GtkRendererTest, RowsThatLeftAreKeptUpToABound) {
    auto rows = [](int first, int count) {
        std::vector<Node> children;
        for (int i = first; i < first + count; ++i)
            children.push_back(hstack({text(std::to_string(i))}).keyed(std::to_string(i)));
        return vstack(std::move(children));
    };
    // One hundred renders of ten rows each, with no key ever repeated: 0 to 9, then 10 to 19, up
    // to 990 to 999. Keeping every departed row would leave 1000 children in the box.
    for (int first = 0; first < 1000; first += 10) show(rows(first, 10));
    // Asks GTK directly instead of using childrenOf(), because the hidden rows are the ones being
    // counted here.
    GList* all = gtk_container_get_children(GTK_CONTAINER(renderer.rootWidget()));
    const guint held = g_list_length(all);
    g_list_free(all);
    EXPECT_EQ(childrenOf(renderer.rootWidget()).size(), 10u);
    // The ten rows on show plus at most 64 kept hidden. Raising the renderer's limit on kept rows
    // means raising this number too.
    EXPECT_LE(held, 10u + 64u);
}

// Unlike rows in a box, keyed grid cells do change places: the widget follows its key, and its
// attach position in the grid is rewritten.
TEST_F(GtkRendererTest, KeyedGridCellsMoveToTheirNewCells) {
    auto cells = [](std::vector<std::string> names) {
        std::vector<Node> children;
        for (const auto& name : names) children.push_back(text(name).keyed(name));
        return grid(std::move(children), 2, 10, 10);
    };
    auto cellOf = [](GtkWidget* grid, GtkWidget* child) {
        // The -1 start values match no real cell, so a position that was not read cannot pass for
        // column 0, row 0.
        int left = -1, top = -1;
        gtk_container_child_get(GTK_CONTAINER(grid), child, "left-attach", &left, "top-attach", &top, nullptr);
        return std::make_pair(left, top);
    };
    show(cells({"cpu", "ram", "ssd", "battery"}));
    GtkWidget* cpu = renderer.widgetAt({0});
    GtkWidget* battery = renderer.widgetAt({3});
    show(cells({"battery", "ram", "ssd", "cpu"}));
    EXPECT_EQ(renderer.widgetAt({0}), battery);
    EXPECT_EQ(renderer.widgetAt({3}), cpu);
    // With two columns, index i lands in column i % 2 and row i / 2. "battery" goes from index 3
    // to 0, cell (0, 0), and "cpu" from index 0 to 3, cell (1, 1).
    EXPECT_EQ(cellOf(renderer.rootWidget(), battery), std::make_pair(0, 0));
    EXPECT_EQ(cellOf(renderer.rootWidget(), cpu), std::make_pair(1, 1));
    EXPECT_EQ(childrenOf(renderer.rootWidget()).size(), 4u);
}

TEST_F(GtkRendererTest, AThemeChangeReappliesColoursOnce) {
    const Node tree = vstack({text("Corvane").foreground(color(NamedColor::accent)),
                              text("Balanced").background(color(NamedColor::accent, 0.15))});
    show(tree);
    EXPECT_EQ(mutationsOf(tree), 0u);
    renderer.invalidateStyles();
    // The tree is unchanged, so both mutations come from the invalidation: one for the label with
    // a foreground, one for the label with a background. The next render is back at 0, so the
    // invalidation is used up by a single render.
    EXPECT_EQ(mutationsOf(tree), 2u);
    EXPECT_EQ(mutationsOf(tree), 0u);
}

TEST_F(GtkRendererTest, AFocusedFieldKeepsFocusTextAndCursorAndReportsOnlyUserEdits) {
    std::vector<std::string> edits;
    std::string engineText;
    // Stands for the engine's loop: the field's callback records the edit and stores it in
    // engineText, and the next call of view() builds the field from that stored text. Setting
    // engineText directly plays a change that did not come from the user.
    auto view = [&] {
        return vstack({text("Threads"), textField("Filter processes...", engineText, [&](const std::string& value) {
                           edits.push_back(value);
                           engineText = value;
                       })});
    };
    show(view());
    GtkWidget* entry = renderer.widgetAt({1});
    ASSERT_TRUE(GTK_IS_ENTRY(entry));
    gtk_widget_grab_focus(entry);

    // The user types; the engine takes each keystroke and the view renders it back.
    gtk_entry_set_text(GTK_ENTRY(entry), "saf");
    // The cursor is put between "a" and "f" rather than at an end, so a render that wrote the text
    // again and so moved the cursor would be noticed.
    gtk_editable_set_position(GTK_EDITABLE(entry), 2);
    show(view());
    EXPECT_EQ(renderer.widgetAt({1}), entry);
    EXPECT_TRUE(gtk_widget_is_focus(entry));
    EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(entry)), "saf");
    EXPECT_EQ(gtk_editable_get_position(GTK_EDITABLE(entry)), 2);
    // One entry: the render that followed the typing did not set off the callback a second time.
    EXPECT_THAT(edits, ElementsAre("saf"));

    // Text set from elsewhere shows, and is not reported back as an edit.
    engineText = "safari";
    show(view());
    EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(entry)), "safari");
    // Here the renderer really does rewrite the text, from "saf" to "safari", and must put the
    // cursor back at 2 itself.
    EXPECT_EQ(gtk_editable_get_position(GTK_EDITABLE(entry)), 2);
    EXPECT_THAT(edits, ElementsAre("saf"));
}

TEST_F(GtkRendererTest, ASwitchShowsTheEngineValueEvenAfterARefusedFlip) {
    std::vector<bool> calls;
    auto view = [&] {
        // The value is fixed at false whatever the callback receives, which is how an engine that
        // refuses the change looks to the view.
        return vstack({toggle("Zero Dark-Wake Clamshell Sleep", false, [&](bool on) { calls.push_back(on); })});
    };
    show(view());
    GtkWidget* row = renderer.widgetAt({0});
    GtkWidget* toggleSwitch = nullptr;
    // A toggle renders as a row, so widgetAt() gives the container and the switch has to be picked
    // out of its children by type.
    for (GtkWidget* child : childrenOf(row)) {
        if (GTK_IS_SWITCH(child)) toggleSwitch = child;
    }
    ASSERT_NE(toggleSwitch, nullptr);
    gtk_switch_set_active(GTK_SWITCH(toggleSwitch), TRUE);
    EXPECT_THAT(calls, ElementsAre(true));
    show(view());
    // The tree is the same as in the first render, yet the switch has to go back to off. The
    // renderer must therefore compare with what the widget shows now, not just with the previous
    // tree.
    EXPECT_FALSE(gtk_switch_get_active(GTK_SWITCH(toggleSwitch)));
    // Still the one call from the flip itself: putting the switch back to off is the renderer's
    // own write and is not reported as false.
    EXPECT_THAT(calls, ElementsAre(true));
}

TEST_F(GtkRendererTest, ASliderReportsEachWholeStepAndKeepsItsKnobDuringADrag) {
    std::vector<double> calls;
    double engineValue = 80;
    auto view = [&] {
        return vstack({slider(engineValue, 50, 100, 5, [&](double value) { calls.push_back(value); })});
    };
    show(view());
    GtkWidget* scale = renderer.widgetAt({0});
    ASSERT_TRUE(GTK_IS_SCALE(scale));
    EXPECT_DOUBLE_EQ(gtk_range_get_value(GTK_RANGE(scale)), 80);

    gboolean handled = FALSE;
    GdkEvent* press = gdk_event_new(GDK_BUTTON_PRESS);
    // The press marks the start of a drag; until the matching release the renderer must leave the
    // knob alone.
    g_signal_emit_by_name(scale, "button-press-event", press, &handled);
    for (double position : {67.0, 66.0, 71.0, 59.0}) {
        g_signal_emit_by_name(scale, "change-value", GTK_SCROLL_JUMP, position, &handled);
    }
    // Positions snap to steps of 5 counted from 50. 67 gives 65; 66 also gives 65 and is not
    // reported again; 71 gives 70; 59 gives 60. Four movements therefore make three calls.
    EXPECT_THAT(calls, ElementsAre(65, 70, 60));

    // The engine reports a value mid-drag: the knob stays under the pointer until release.
    engineValue = 90;
    show(view());
    // 60 is the last snapped position of the drag, although the tree just rendered says 90.
    EXPECT_DOUBLE_EQ(gtk_range_get_value(GTK_RANGE(scale)), 60);
    GdkEvent* release = gdk_event_new(GDK_BUTTON_RELEASE);
    g_signal_emit_by_name(scale, "button-release-event", release, &handled);
    // The release brings in the value that was held back, with no further render. The unchanged
    // call list after it shows that this catching up is not reported as an edit.
    EXPECT_DOUBLE_EQ(gtk_range_get_value(GTK_RANGE(scale)), 90);
    EXPECT_THAT(calls, ElementsAre(65, 70, 60));
    // Emitting the signals did not take ownership of the events, so both are freed here.
    gdk_event_free(press);
    gdk_event_free(release);
}

// Scrolling a page past a slider scrolls the page; the slider's value and action stay untouched.
TEST_F(GtkRendererTest, AWheelOverASliderScrollsItsPageInstead) {
    std::vector<double> calls;
    std::vector<Node> rows;
    rows.push_back(slider(80, 50, 100, 5, [&](double value) { calls.push_back(value); }));
    // Forty rows are far taller than the 200 px page, so there is something to scroll; a page that
    // fitted would keep its adjustment at 0 and the last check could not pass.
    for (int i = 0; i < 40; ++i) rows.push_back(text("row " + std::to_string(i)));
    show(scrollArea(vstack(std::move(rows))).frame({.width = 300, .height = 200}));
    GtkWidget* scale = renderer.widgetAt({0, 0});
    ASSERT_TRUE(GTK_IS_SCALE(scale));
    GtkWidget* page = gtk_widget_get_ancestor(scale, GTK_TYPE_SCROLLED_WINDOW);
    ASSERT_NE(page, nullptr);
    GtkAdjustment* vertical = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(page));
    const double before = gtk_adjustment_get_value(vertical);

    for (int i = 0; i < 3; ++i) {
        GdkEvent* wheel = gdk_event_new(GDK_SCROLL);
        // gdk_event_free() drops a reference on the event's window, so the event needs one of its
        // own; without it, each pass of the loop would take away a reference that belongs to the
        // widget.
        wheel->scroll.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(scale)));
        wheel->scroll.direction = GDK_SCROLL_DOWN;
        gdk_event_set_device(wheel, gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default())));
        // Delivers the event to the scale alone, without passing it up to the parents as the main
        // loop would. The page can therefore move only if the scale's own handling hands the
        // scroll on to it.
        gtk_widget_event(scale, wheel);
        gdk_event_free(wheel);
    }
    drainMainLoop();
    EXPECT_DOUBLE_EQ(gtk_range_get_value(GTK_RANGE(scale)), 80);
    EXPECT_TRUE(calls.empty());
    EXPECT_GT(gtk_adjustment_get_value(vertical), before);
}

TEST_F(GtkRendererTest, AFocusedButtonAtTheCutOffEndOfARowScrollsIntoView) {
    std::vector<Node> buttons;
    // Twelve titled buttons need much more than the 300 px of the row, so the last one starts
    // beyond its right edge.
    for (int i = 0; i < 12; ++i) buttons.push_back(button("Tab number " + std::to_string(i), [] {}));
    show(scrollArea(hstack(std::move(buttons), 4), Axis::horizontal, false).frame({.width = 300}));
    GtkWidget* last = renderer.widgetAt({0, 11});
    ASSERT_TRUE(GTK_IS_BUTTON(last));
    GtkWidget* row = gtk_widget_get_ancestor(last, GTK_TYPE_SCROLLED_WINDOW);
    ASSERT_NE(row, nullptr);
    GtkAdjustment* horizontal = gtk_scrolled_window_get_hadjustment(GTK_SCROLLED_WINDOW(row));
    ASSERT_DOUBLE_EQ(gtk_adjustment_get_value(horizontal), 0);

    gtk_widget_grab_focus(last);
    drainMainLoop();
    GtkAllocation shown;
    gtk_widget_get_allocation(last, &shown);
    int x = 0, y = 0;
    // Gives the button's left edge relative to the visible row, after scrolling. Lying fully
    // inside means x is at least 0 and x plus the button's width is at most the row's width.
    ASSERT_TRUE(gtk_widget_translate_coordinates(last, row, 0, 0, &x, &y));
    EXPECT_GT(gtk_adjustment_get_value(horizontal), 0);
    EXPECT_GE(x, 0);
    EXPECT_LE(x + shown.width, gtk_widget_get_allocated_width(row));
}

// A status message laid over the page comes and goes: the page under it keeps its widgets, and so its
// scroll position and the focused control.
TEST_F(GtkRendererTest, ALayerComingOrGoingOverAScrolledPageLeavesThePageAlone) {
    // With a message the overlay has two layers, without one it has just the page. The page is
    // layer 0 in both, so its path in the tree never changes.
    auto page = [](std::optional<std::string> message) {
        std::vector<Node> rows;
        for (int i = 0; i < 40; ++i) rows.push_back(button("Row " + std::to_string(i), [] {}));
        std::vector<Node> layers;
        layers.push_back(scrollArea(vstack(std::move(rows), 4), Axis::vertical, true).frame({.height = 200}));
        if (message) layers.push_back(text(*message));
        return overlay(std::move(layers), Alignment::bottom);
    };
    show(page(std::nullopt));
    // Layer 0, then the stack inside the scroll area, then row 30 of 40.
    GtkWidget* row = renderer.widgetAt({0, 0, 30});
    ASSERT_TRUE(GTK_IS_BUTTON(row));
    GtkWidget* scrolled = gtk_widget_get_ancestor(row, GTK_TYPE_SCROLLED_WINDOW);
    ASSERT_NE(scrolled, nullptr);
    GtkAdjustment* vertical = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(scrolled));
    gtk_adjustment_set_value(vertical, 400);
    gtk_widget_grab_focus(row);
    drainMainLoop();
    // Read after the focus has been taken and the loop drained, because focusing the row may
    // itself scroll the page away from 400. The later checks compare with where it came to rest.
    const double scrolledTo = gtk_adjustment_get_value(vertical);
    ASSERT_GT(scrolledTo, 0);

    // Covers the three transitions in turn: a message appears, its text changes, and it goes away.
    for (auto message : {std::optional<std::string>("Preset applied."), std::optional<std::string>("Another."),
                         std::optional<std::string>()}) {
        show(page(message));
        EXPECT_EQ(renderer.widgetAt({0, 0, 30}), row);
        EXPECT_EQ(gtk_widget_get_ancestor(row, GTK_TYPE_SCROLLED_WINDOW), scrolled);
        EXPECT_DOUBLE_EQ(gtk_adjustment_get_value(vertical), scrolledTo);
        EXPECT_EQ(gtk_window_get_focus(GTK_WINDOW(window)), row);
    }
    // The message layer is drawn over the page, not under it.
    show(page("On top"));
    GtkWidget* label = renderer.widgetAt({1});
    ASSERT_TRUE(GTK_IS_LABEL(label));
    // The label sits directly in the overlay, as a layer of its own. GtkOverlay draws such layers
    // above its main child, which here is the page.
    EXPECT_EQ(gtk_widget_get_parent(label), renderer.rootWidget());
}

// A status message laid over the foot of a page takes clicks only where it is drawn: its window is as
// tall as the message, though its wrapping text would stand a word to a line at its narrowest, so the
// rows above it still take theirs.
TEST_F(GtkRendererTest, ALayerOverAPageTakesClicksOnlyWhereItIsDrawn) {
    std::vector<Node> rows;
    for (int i = 0; i < 40; ++i) rows.push_back(button("Row " + std::to_string(i), [] {}));
    const std::string message = "Pinned touch_memory (4242) to the E-Cores: it now runs at background priority.";
    show(overlay(nodes(scrollArea(vstack(std::move(rows), 4), Axis::vertical, true).frame({.height = 400}),
                       text(message)
                           .padding(4, 10)
                           .frame({.fillsWidth = true, .alignment = Alignment::leading})
                           .background(color(NamedColor::windowBackground, 0.92))),
                 Alignment::bottom));
    GtkWidget* overlayWidget = renderer.rootWidget();
    ASSERT_TRUE(GTK_IS_OVERLAY(overlayWidget));
    GtkWidget* layer = nullptr;
    GList* children = gtk_container_get_children(GTK_CONTAINER(overlayWidget));
    for (GList* item = children; item; item = item->next) {
        // gtk_bin_get_child() gives the overlay's main child, the page. The one other child is the
        // message layer, with any boxes its padding and background brought along.
        if (GTK_WIDGET(item->data) != gtk_bin_get_child(GTK_BIN(overlayWidget))) layer = GTK_WIDGET(item->data);
    }
    g_list_free(children);
    ASSERT_NE(layer, nullptr);
    const int layerHeight = gtk_widget_get_allocated_height(layer);
    GtkRequisition narrowest{};
    gtk_widget_get_preferred_size(layer, &narrowest, nullptr);
    // A check on the test itself. If the message were not much taller at its narrowest width than
    // as drawn, a window sized by the wrong height would look the same as a right one and the
    // comparison below would prove nothing.
    ASSERT_GT(narrowest.height, 3 * layerHeight) << "the message no longer wraps tall at its narrowest";

    GdkWindow* layerWindow = gtk_widget_get_window(layer);
    // GtkOverlay gives each layer a GdkWindow of its own, and that window is what catches clicks.
    // These two checks make sure that the window found is the layer's and sits directly in the
    // toplevel's.
    ASSERT_NE(layerWindow, gtk_widget_get_window(window));
    ASSERT_EQ(gdk_window_get_parent(layerWindow), gtk_widget_get_window(window));
    EXPECT_EQ(gdk_window_get_height(layerWindow), layerHeight);
    // The first row, at the top of the page, is not under the message's window.
    int x = 0, y = 0;
    // The position is relative to the parent window, which was just shown to be the toplevel's. It
    // can therefore be compared with rowY, which is translated to the same toplevel.
    gdk_window_get_position(layerWindow, &x, &y);
    GtkWidget* first = renderer.widgetAt({0, 0, 0});
    ASSERT_TRUE(GTK_IS_BUTTON(first));
    int rowX = 0, rowY = 0;
    ASSERT_TRUE(gtk_widget_translate_coordinates(first, window, 0, 0, &rowX, &rowY));
    // The message's window must begin below the bottom edge of the first row, otherwise it would
    // swallow clicks meant for that row.
    EXPECT_GT(y, rowY + gtk_widget_get_allocated_height(first));
}

// Tabbing to a control below the fold of a page scrolls the page until the control is fully shown.
TEST_F(GtkRendererTest, AFocusedControlBelowTheFoldOfAPageScrollsIntoView) {
    std::vector<Node> rows;
    for (int i = 0; i < 40; ++i) rows.push_back(button("Row " + std::to_string(i), [] {}));
    show(scrollArea(vstack(std::move(rows), 4), Axis::vertical, true).frame({.height = 200}));
    // Row 35 of 40 lies well below the 200 px that the page shows at first.
    GtkWidget* deep = renderer.widgetAt({0, 35});
    ASSERT_TRUE(GTK_IS_BUTTON(deep));
    GtkWidget* page = gtk_widget_get_ancestor(deep, GTK_TYPE_SCROLLED_WINDOW);
    GtkAdjustment* vertical = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(page));
    ASSERT_DOUBLE_EQ(gtk_adjustment_get_value(vertical), 0);

    gtk_widget_grab_focus(deep);
    drainMainLoop();
    int x = 0, y = 0;
    ASSERT_TRUE(gtk_widget_translate_coordinates(deep, page, 0, 0, &x, &y));
    EXPECT_GT(gtk_adjustment_get_value(vertical), 0);
    // y is the button's top edge as seen in the page's visible area. At least 0 means that it is
    // not cut off above, and the next check does the same for its bottom edge.
    EXPECT_GE(y, 0);
    EXPECT_LE(y + gtk_widget_get_allocated_height(deep), gtk_widget_get_allocated_height(page));
}

// The keyboard focus is a solid ring of the theme's accent, 2 px wide, on a plain button as on a bordered one,
// and on a slider, whose trough keeps showing its value.
TEST_F(GtkRendererTest, TheFocusRingIsASolidAccentRingTwoPixelsWide) {
    show(vstack({button(text("Low Latency Shield").padding(6, 12), [] {}), button("Bordered", [] {}),
                 slider(60, 50, 100, 5, [](double) {}).frame(Frame{.width = 200})},
                8)
             .padding(20));
    GdkRGBA accent{};
    ASSERT_TRUE(
        gtk_style_context_lookup_color(gtk_widget_get_style_context(window), "theme_selected_bg_color", &accent));
    // No window manager gives the test window the keyboard: tell it it has it, as a focus-in would.
    GdkEvent* focusIn = gdk_event_new(GDK_FOCUS_CHANGE);
    // The event releases its window when it is freed, so it is given a reference of its own.
    focusIn->focus_change.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(window)));
    focusIn->focus_change.in = TRUE;
    gtk_widget_send_focus_change(window, focusIn);
    gdk_event_free(focusIn);
    // GTK shows focus marks only while the window has them switched on, which normally happens
    // when the user navigates by keyboard; grabbing the focus from code does not do it.
    gtk_window_set_focus_visible(GTK_WINDOW(window), TRUE);
    // 0 is the plain button, 1 the bordered one and 2 the slider.
    for (std::size_t index : {0u, 1u, 2u}) {
        GtkWidget* control = renderer.widgetAt({index});
        ASSERT_TRUE(index < 2 ? GTK_IS_BUTTON(control) : GTK_IS_SCALE(control));
        gtk_widget_grab_focus(control);
        drainMainLoop();
        // The focus restyles the control, which may ask for a new layout before the next frame.
        gtk_container_check_resize(GTK_CONTAINER(window));
        const int width = gtk_widget_get_allocated_width(control), height = gtk_widget_get_allocated_height(control);
        // The whole window, as it is shown: a slider draws nothing when drawn alone.
        int left = 0, top = 0;
        // The drawing covers the whole window, so the control's corner is needed to turn positions
        // within the control into positions in the image.
        ASSERT_TRUE(gtk_widget_translate_coordinates(control, window, 0, 0, &left, &top));
        cairo_surface_t* surface = cairo_image_surface_create(
            CAIRO_FORMAT_ARGB32, gtk_widget_get_allocated_width(window), gtk_widget_get_allocated_height(window));
        cairo_t* cr = cairo_create(surface);
        gtk_widget_draw(window, cr);
        // Cairo may still hold drawing back; its pixels may be read directly only after a flush.
        cairo_surface_flush(surface);
        const unsigned char* data = cairo_image_surface_get_data(surface);
        const int stride = cairo_image_surface_get_stride(surface);
        // Rows are stride bytes apart, which can be more than four times the width, so the row
        // offset must come from stride and not from the window's width.
        auto at = [&](int x, int y) { return data + (top + y) * stride + (left + x) * 4; }; // B, G, R, A
        // Two pixels in from the left edge, half-way down: both are the ring.
        for (int x : {0, 1}) {
            const unsigned char* pixel = at(x, height / 2);
            // Full alpha makes the ring solid. The colour checks allow a difference of 2 in 255,
            // for rounding between the theme's fractions and whole bytes.
            EXPECT_EQ(pixel[3], 255) << "index " << index << " x " << x;
            EXPECT_NEAR(pixel[2], accent.red * 255, 2) << "index " << index << " x " << x;
            EXPECT_NEAR(pixel[1], accent.green * 255, 2) << "index " << index << " x " << x;
            EXPECT_NEAR(pixel[0], accent.blue * 255, 2) << "index " << index << " x " << x;
        }
        if (index == 2) {
            // The slider at 60 of 50 to 100: past the knob, its trough's middle is not the accent.
            const unsigned char* pixel = at(width * 9 / 10, height / 2);
            // The value 60 lies at (60 - 50) / (100 - 50), a fifth of the way along, and the
            // sample is taken at nine tenths. The red and blue differences are added, so the
            // trough passes if it is clearly different from the accent in either or in both
            // together.
            EXPECT_GT(std::abs(pixel[2] - accent.red * 255) + std::abs(pixel[0] - accent.blue * 255), 60)
                << "the focused slider's trough is the accent colour past its value";
        }
        cairo_destroy(cr);
        cairo_surface_destroy(surface);
    }
}

// A tab's header row at the popover's width: the title keeps one whole line, the source beside it is cut.
TEST_F(GtkRendererTest, ATabHeaderKeepsItsTitleOnOneLineAndCutsTheSourceFirst) {
    show(vstack({tabs::tabHeader("Linux VMs & Docker Virtio Ballooning", "VZVirtioTraditionalMemoryBalloonDevice",
                                 "Description")})
             .frame({.width = 480}));
    GtkWidget* title = renderer.widgetAt({0, 0, 0});
    GtkWidget* source = renderer.widgetAt({0, 0, 2});
    ASSERT_TRUE(GTK_IS_LABEL(title));
    ASSERT_TRUE(GTK_IS_LABEL(source));
    // One line and no ellipsis together mean that the whole title is readable. The source must be
    // ellipsized at the same time, which shows that the missing width was taken from it.
    EXPECT_EQ(pango_layout_get_line_count(gtk_label_get_layout(GTK_LABEL(title))), 1);
    EXPECT_FALSE(pango_layout_is_ellipsized(gtk_label_get_layout(GTK_LABEL(title))));
    EXPECT_TRUE(pango_layout_is_ellipsized(gtk_label_get_layout(GTK_LABEL(source))));
    // Guards the other way out: the header must not make room for both texts by pushing the window
    // beyond 480.
    EXPECT_LE(gtk_widget_get_allocated_width(gtk_widget_get_toplevel(title)), 480);
}

TEST_F(GtkRendererTest, ActionsAreReplacedWithoutTouchingWidgets) {
    std::vector<std::string> pressed;
    int afterActions = 0;
    renderer.setAfterAction([&] { ++afterActions; });
    auto view = [&](std::string name) {
        // The name is captured by value, so each rendered button remembers the name that it was
        // built with and a press tells which render's callback ran.
        return vstack({button("Pin E-Core", [&pressed, name] { pressed.push_back(name); }).bordered()});
    };
    show(view("first"));
    GtkWidget* widget = renderer.widgetAt({0});
    // The two trees differ in nothing but the callback. The count is 0, yet the click below runs
    // the second one, so the callback was replaced without a change to the widget.
    EXPECT_EQ(mutationsOf(view("second")), 0u);
    gtk_button_clicked(GTK_BUTTON(widget));
    EXPECT_THAT(pressed, ElementsAre("second"));
    // The hook set with setAfterAction() ran once for the one click; the renders before it did not
    // trigger it.
    EXPECT_EQ(afterActions, 1);
    EXPECT_EQ(gtk_button_get_relief(GTK_BUTTON(widget)), GTK_RELIEF_NORMAL);
}

TEST_F(GtkRendererTest, APullDownMenuSelectsByIndexAndCountsAsOpenWhileShown) {
    std::vector<std::size_t> chosen;
    show(vstack(
        {pullDown(image("slider.horizontal.3"), {"Continuous (100%)", "Cap at 50% Duty Cycle", "Cap at 25% Duty Cycle"},
                  [&](std::size_t index) { chosen.push_back(index); })
             .help("Set PWM Duty-Cycle Capping")}));
    GtkWidget* button = renderer.widgetAt({0});
    ASSERT_TRUE(GTK_IS_MENU_BUTTON(button));
    GtkMenu* menu = gtk_menu_button_get_popup(GTK_MENU_BUTTON(button));
    ASSERT_NE(menu, nullptr);
    GList* items = gtk_container_get_children(GTK_CONTAINER(menu));
    ASSERT_EQ(g_list_length(items), 3u);
    EXPECT_FALSE(renderer.isMenuOpen());
    // Shows the menu widget itself instead of clicking the button, so no pop-up placement or input
    // grab is needed; isMenuOpen() has to follow the menu's own showing and hiding.
    gtk_widget_show(GTK_WIDGET(menu));
    EXPECT_TRUE(renderer.isMenuOpen());
    // Activates the third item, so the callback receives the index 2, not the item's text.
    gtk_menu_item_activate(GTK_MENU_ITEM(g_list_nth_data(items, 2)));
    gtk_widget_hide(GTK_WIDGET(menu));
    EXPECT_FALSE(renderer.isMenuOpen());
    EXPECT_THAT(chosen, ElementsAre(2u));
    // The button shows just an icon, so its help text has to serve as the accessible name.
    EXPECT_STREQ(atk_object_get_name(gtk_widget_get_accessible(button)), "Set PWM Duty-Cycle Capping");
    g_list_free(items);
}

TEST_F(GtkRendererTest, APullDownKeepsItsMenuUntilItsItemsChange) {
    std::vector<std::string> chosen;
    auto view = [&](std::vector<std::string> items, std::string tag) {
        // The tag is captured by value and written before the index, so an entry such as "third2"
        // tells both which render's callback ran and which item was chosen.
        return vstack({pullDown(text("Cap"), items,
                                [&chosen, tag](std::size_t index) { chosen.push_back(tag + std::to_string(index)); })});
    };
    show(view({"Continuous (100%)", "Cap at 50% Duty Cycle"}, "first"));
    GtkMenuButton* button = GTK_MENU_BUTTON(renderer.widgetAt({0}));
    GtkMenu* menu = gtk_menu_button_get_popup(button);
    // Same items, new callback: no mutation is counted and the menu stays the same object, so a
    // menu that is open during a refresh is not pulled away from the user.
    EXPECT_EQ(mutationsOf(view({"Continuous (100%)", "Cap at 50% Duty Cycle"}, "second")), 0u);
    EXPECT_EQ(gtk_menu_button_get_popup(button), menu);

    // A third item makes the renderer build the menu again, but the menu button itself is kept, so
    // the pointer taken after the first render is still good.
    show(view({"Continuous (100%)", "Cap at 50% Duty Cycle", "Cap at 10% Duty Cycle"}, "third"));
    GtkMenu* rebuilt = gtk_menu_button_get_popup(button);
    GList* items = gtk_container_get_children(GTK_CONTAINER(rebuilt));
    ASSERT_EQ(g_list_length(items), 3u);
    gtk_menu_item_activate(GTK_MENU_ITEM(g_list_nth_data(items, 2)));
    g_list_free(items);
    // Tag "third" and index 2: the rebuilt menu calls the callback of the latest render.
    EXPECT_THAT(chosen, ElementsAre("third2"));
}

// One control to render and the accessible name expected for it; name labels the case in failure
// messages.
struct NameCase {
    const char* name;
    Node node;
    const char* accessible;
};

TEST_F(GtkRendererTest, EveryControlHasAnAccessibleName) {
    const std::vector<NameCase> cases = {
        {"IconOnlyButtonTakesItsHelp", button(image("power"), [] {}).help("Quit Corvane"), "Quit Corvane"},
        {"ButtonTakesItsVisibleText",
         button(hstack({image("circle"), text("Start on Boot")}), [] {})
             .help("Launch automatically at startup (Click to enable)"),
         "Start on Boot"},
        {"TitledButton", button("View All Threads", [] {}), "View All Threads"},
        {"SliderTakesItsHelp", slider(80, 50, 100, 5, [](double) {}).help("Charge limit"), "Charge limit"},
        {"FieldTakesItsPlaceholder", textField("Filter processes...", "saf", [](const std::string&) {}),
         "Filter processes..."},
    };
    for (const auto& c : cases) {
        // All cases are rendered at the same place, and the first three are buttons, so a name
        // left over from the case before would be caught here.
        show(vstack({c.node}));
        GtkWidget* widget = renderer.widgetAt({0});
        ASSERT_NE(widget, nullptr) << c.name;
        EXPECT_STREQ(atk_object_get_name(gtk_widget_get_accessible(widget)), c.accessible) << c.name;
    }
}

TEST_F(GtkRendererTest, ASwitchIsNamedByItsTitleAndExposesItsCheckedState) {
    show(vstack({toggle("AWDL Wi-Fi Latency Shield", true, [](bool) {})}));
    GtkWidget* toggleSwitch = nullptr;
    // The title is a separate label beside the switch. A screen reader that lands on the switch
    // would not hear it, so the switch must carry the title as its own accessible name.
    for (GtkWidget* child : childrenOf(renderer.widgetAt({0}))) {
        if (GTK_IS_SWITCH(child)) toggleSwitch = child;
    }
    ASSERT_NE(toggleSwitch, nullptr);
    AtkObject* accessible = gtk_widget_get_accessible(toggleSwitch);
    EXPECT_STREQ(atk_object_get_name(accessible), "AWDL Wi-Fi Latency Shield");
    AtkStateSet* states = atk_object_ref_state_set(accessible);
    EXPECT_TRUE(atk_state_set_contains_state(states, ATK_STATE_CHECKED));
    g_object_unref(states);
}

bool hasState(GtkWidget* widget, AtkStateType state) {
    AtkStateSet* states = atk_object_ref_state_set(gtk_widget_get_accessible(widget));
    // The answer is stored before the release, because atk_object_ref_state_set() hands over a
    // reference that has to be dropped before returning.
    const bool found = atk_state_set_contains_state(states, state);
    g_object_unref(states);
    return found;
}

// A tab bar and a row of choices as the popover draws them: plain buttons, told apart only by a highlight.
Node choices(std::size_t current, AccessibleRole role = AccessibleRole::radio) {
    // The role is a parameter so that one tree shape can be rendered first as tabs and then as
    // radio buttons, which lets a test follow the same widgets through a change of role.
    std::vector<Node> buttons;
    for (std::size_t i = 0; i < 3; ++i)
        buttons.push_back(button("Choice " + std::to_string(i), [] {}).accessible(role, i == current));
    return vstack({hstack(std::move(buttons)).accessible(AccessibleRole::tabList),
                   slider(80, 50, 100, 5, [](double) {}).namedAs("Charge Limit"),
                   button("Pin", [] {}).help("Pin to E-Cores (Darwin BG QoS)").describedAs("worker (321)")});
}

TEST_F(GtkRendererTest, RolesAndTheCurrentStateReachTheAccessibleAndFollowEachRender) {
    show(choices(1, AccessibleRole::tab));
    auto at = [&](std::size_t i) { return renderer.widgetAt({0, i}); };
    EXPECT_EQ(atk_object_get_role(gtk_widget_get_accessible(renderer.widgetAt({0}))), ATK_ROLE_PAGE_TAB_LIST);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(atk_object_get_role(gtk_widget_get_accessible(at(i))), ATK_ROLE_PAGE_TAB) << i;
        EXPECT_TRUE(hasState(at(i), ATK_STATE_SELECTABLE)) << i;
        // A tab marks the current choice as SELECTED, so just index 1 has it, while all three are
        // SELECTABLE.
        EXPECT_EQ(hasState(at(i), ATK_STATE_SELECTED), i == 1) << i;
    }
    // The same widgets, now radio buttons, checked where the view says.
    GtkWidget* first = at(0);
    show(choices(2));
    EXPECT_EQ(at(0), first);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(atk_object_get_role(gtk_widget_get_accessible(at(i))), ATK_ROLE_RADIO_BUTTON) << i;
        // A radio button says the same thing with CHECKED instead. The SELECTED state that index 1
        // had as a tab must be gone, and index 2 is now the current one.
        EXPECT_FALSE(hasState(at(i), ATK_STATE_SELECTED)) << i;
        EXPECT_EQ(hasState(at(i), ATK_STATE_CHECKED), i == 2) << i;
    }
    // The choices are one group, so a screen reader can say "2 of 3".
    for (std::size_t i = 0; i < 3; ++i) {
        AtkRelationSet* relations = atk_object_ref_relation_set(gtk_widget_get_accessible(at(i)));
        AtkRelation* group = atk_relation_set_get_relation_by_type(relations, ATK_RELATION_MEMBER_OF);
        ASSERT_NE(group, nullptr) << i;
        // The array belongs to the relation, so nothing is freed here beyond the relation set.
        // Each button lists all three members, itself included, in their order on screen.
        GPtrArray* members = atk_relation_get_target(group);
        ASSERT_EQ(members->len, 3u) << i;
        for (guint j = 0; j < 3; ++j)
            EXPECT_EQ(g_ptr_array_index(members, j), gtk_widget_get_accessible(at(j))) << i << "," << j;
        g_object_unref(relations);
    }
    // A node that drops its role is a plain push button again, in no group.
    show(vstack({hstack({button("Choice 0", [] {})})}));
    EXPECT_EQ(atk_object_get_role(gtk_widget_get_accessible(at(0))), ATK_ROLE_PUSH_BUTTON);
    // Button 0 was checkable as a radio button in the render before; a state that was added for a
    // role has to leave with it.
    EXPECT_FALSE(hasState(at(0), ATK_STATE_CHECKED));
    EXPECT_FALSE(hasState(at(0), ATK_STATE_CHECKABLE));
    AtkRelationSet* relations = atk_object_ref_relation_set(gtk_widget_get_accessible(at(0)));
    EXPECT_EQ(atk_relation_set_get_relation_by_type(relations, ATK_RELATION_MEMBER_OF), nullptr);
    g_object_unref(relations);
}

TEST_F(GtkRendererTest, AGivenNameOrDescriptionReplacesTheDerivedOneAndTheHoverHelpStays) {
    show(choices(0));
    AtkObject* limit = gtk_widget_get_accessible(renderer.widgetAt({1}));
    EXPECT_STREQ(atk_object_get_name(limit), "Charge Limit");
    // Setting a name must not produce hover help as a side effect. A null result also means that
    // there is no string to free, unlike the tooltip read further down.
    EXPECT_EQ(gtk_widget_get_tooltip_text(renderer.widgetAt({1})), nullptr);
    GtkWidget* pin = renderer.widgetAt({2});
    // The name comes from the visible text "Pin", and the description is the one given with
    // describedAs(), not the help text. The help still appears as the tooltip.
    EXPECT_STREQ(atk_object_get_name(gtk_widget_get_accessible(pin)), "Pin");
    EXPECT_STREQ(atk_object_get_description(gtk_widget_get_accessible(pin)), "worker (321)");
    gchar* tooltip = gtk_widget_get_tooltip_text(pin);
    EXPECT_STREQ(tooltip, "Pin to E-Cores (Darwin BG QoS)");
    g_free(tooltip);
    // Without a description of its own, the hover help describes it again.
    show(vstack({hstack({}), slider(80, 50, 100, 5, [](double) {}),
                 button("Pin", [] {}).help("Pin to E-Cores (Darwin BG QoS)")}));
    // The empty stack in front keeps the button at place 2, so pin is still the widget on show and
    // its description has been replaced in place.
    EXPECT_STREQ(atk_object_get_description(gtk_widget_get_accessible(pin)), "Pin to E-Cores (Darwin BG QoS)");
}

TEST_F(GtkRendererTest, FontsAndColoursFlowDownToTheLabels) {
    show(hstack({text("Start on Boot"), text("on").font(systemFont(11, FontWeight::bold, FontDesign::monospaced))})
             .font(systemFont(10))
             .foreground(color(NamedColor::accent)));
    GtkWidget* inherited = renderer.widgetAt({0});
    GtkWidget* own = renderer.widgetAt({1});

    // Sums up a label's font as "size/weight/features", for example "10/400/tnum". Pango stores
    // the size multiplied by PANGO_SCALE, hence the division, and a missing size or weight reads
    // as -1.
    auto sizeAndWeight = [](GtkWidget* label) {
        PangoAttrList* list = gtk_label_get_attributes(GTK_LABEL(label));
        PangoAttrIterator* it = pango_attr_list_get_iterator(list);
        auto* size = reinterpret_cast<PangoAttrSize*>(pango_attr_iterator_get(it, PANGO_ATTR_ABSOLUTE_SIZE));
        auto* weight = reinterpret_cast<PangoAttrInt*>(pango_attr_iterator_get(it, PANGO_ATTR_WEIGHT));
        auto* features =
            reinterpret_cast<PangoAttrFontFeatures*>(pango_attr_iterator_get(it, PANGO_ATTR_FONT_FEATURES));
        const std::string result = std::to_string(size ? size->size / PANGO_SCALE : -1) + "/" +
                                   std::to_string(weight ? weight->value : -1) + "/" +
                                   (features ? features->features : "");
        // The string is complete by now, so the iterator can go. The attribute list belongs to the
        // label and is not released here.
        pango_attr_iterator_destroy(it);
        return result;
    };
    // The first label takes size 10 from the row around it. The second keeps its own 11 and bold
    // weight of 700, which shows that a node's own font wins over an inherited one.
    EXPECT_EQ(sizeAndWeight(inherited), "10/400/tnum");
    EXPECT_EQ(sizeAndWeight(own), "11/700/tnum");

    GtkStyleContext* style = gtk_widget_get_style_context(inherited);
    GdkRGBA shown;
    gtk_style_context_get_color(style, gtk_style_context_get_state(style), &shown);
    const GdkRGBA accent = resolveColor(style, color(NamedColor::accent));
    EXPECT_TRUE(gdk_rgba_equal(&shown, &accent)) << cssColor(shown) << " vs " << cssColor(accent);
}

TEST_F(GtkRendererTest, SecondaryTextReachesItsContrastOnWhatItIsDrawnOnAndOtherTextKeepsTheTheme) {
    for (bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark theme" : "light theme");
        // This setting holds for the whole process, so it is put back to the light theme at the
        // end of the test; otherwise later tests would run on a dark one.
        g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", dark, nullptr);
        // The same tree is rendered in both passes, so nothing in it would tell the renderer that
        // the colours it worked out are out of date.
        renderer.invalidateStyles();
        show(vstack({tabs::secondaryText("on the window", tabs::caption2()),
                     vstack({tabs::secondaryText("on a card", tabs::caption2()), text("primary")})
                         .background(color(NamedColor::controlBackground))}));
        auto shown = [](GtkWidget* label) {
            GtkStyleContext* style = gtk_widget_get_style_context(label);
            GdkRGBA rgba;
            gtk_style_context_get_color(style, gtk_style_context_get_state(style), &rgba);
            return rgba;
        };
        GtkStyleContext* style = gtk_widget_get_style_context(renderer.rootWidget());
        GdkRGBA window = resolveColor(style, color(NamedColor::windowBackground));
        window.alpha = 1;
        // The card colour may be partly transparent, so contrast is measured against what the eye
        // sees: the card laid over the window. The window's own alpha was set to 1 first, to have
        // an opaque base.
        const GdkRGBA card = composite(resolveColor(style, color(NamedColor::controlBackground)), window);
        EXPECT_GE(contrastRatio(shown(renderer.widgetAt({0})), window), 4.5) << cssColor(shown(renderer.widgetAt({0})));
        EXPECT_GE(contrastRatio(shown(renderer.widgetAt({1, 0})), card), 4.5)
            << cssColor(shown(renderer.widgetAt({1, 0})));
        // The secondary colour the theme gives is used as it is wherever it is enough.
        const GdkRGBA themeSecondary = withContrast(resolveColor(style, color(NamedColor::secondary)), card, 4.5);
        const GdkRGBA cardText = shown(renderer.widgetAt({1, 0}));
        // Reaching the ratio is not enough here: the colour must be exactly what withContrast()
        // makes of the theme's secondary colour on this card.
        EXPECT_TRUE(gdk_rgba_equal(&cardText, &themeSecondary)) << cssColor(cardText);
        const GdkRGBA primary = shown(renderer.widgetAt({1, 1}));
        const GdkRGBA themePrimary = resolveColor(style, color(NamedColor::primary));
        EXPECT_TRUE(gdk_rgba_equal(&primary, &themePrimary)) << cssColor(primary) << " vs " << cssColor(themePrimary);
    }
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", FALSE, nullptr);
}

TEST_F(GtkRendererTest, ABackgroundWrapsTheNodeInADecoratedBox) {
    show(vstack({text("Balanced").background(color(NamedColor::green, 0.2)).cornerRadius(4), text("plain")}));
    // widgetAt() gives the label itself, not the box drawn around it, so the wrapper has to be
    // reached through the label's parent.
    GtkWidget* label = renderer.widgetAt({0});
    GtkWidget* wrapper = gtk_widget_get_parent(label);
    EXPECT_NE(wrapper, renderer.rootWidget());
    EXPECT_EQ(gtk_widget_get_parent(wrapper), renderer.rootWidget());
    // A node without a background gets no extra box and sits directly in the stack.
    EXPECT_EQ(gtk_widget_get_parent(renderer.widgetAt({1})), renderer.rootWidget());

    GtkStyleContext* style = gtk_widget_get_style_context(wrapper);
    GdkRGBA* background = nullptr;
    // GTK returns a newly allocated colour, which is why it is freed at the end of the test.
    gtk_style_context_get(style, gtk_style_context_get_state(style), "background-color", &background, nullptr);
    ASSERT_NE(background, nullptr);
    GdkRGBA green;
    fixedColor(NamedColor::green, green);
    EXPECT_NEAR(background->red, green.red, 1e-3);
    EXPECT_NEAR(background->alpha, 0.2, 1e-3);
    gdk_rgba_free(background);
}

// Counts GTK's and GLib's warnings and criticals while it lives.
class WarningCounter {
public:
    // GLib installs handlers per log domain, so one is set for each name in kDomains. The ids are
    // stored in the same order, and the destructor depends on that to pair each id with its
    // domain.
    WarningCounter() {
        for (const char* domain : kDomains)
            handlers_.push_back(g_log_set_handler(domain, GLogLevelFlags(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_CRITICAL),
                                                  &WarningCounter::count, this));
    }
    ~WarningCounter() {
        for (std::size_t i = 0; i < handlers_.size(); ++i) g_log_remove_handler(kDomains[i], handlers_[i]);
    }
    int count() const { return count_; }

private:
    // Static because GLib calls a plain function; the object comes back through the user data
    // pointer. Each message also fails the test with its text, so the cause can be read and not
    // just a count.
    static void count(const gchar*, GLogLevelFlags, const gchar* message, gpointer self) {
        ADD_FAILURE() << message;
        ++static_cast<WarningCounter*>(self)->count_;
    }
    static constexpr const char* kDomains[] = {"Gtk", "Gdk", "GLib-GObject", "GLib", "Pango"};
    std::vector<guint> handlers_;
    int count_ = 0;
};

TEST_F(GtkRendererTest, ValuesOutOfRangeRenderWithoutAWarning) {
    const double nan = std::nan("");
    // Created before the first render, so messages from making the widgets are caught as well as
    // those from laying them out and drawing them.
    WarningCounter warnings;
    // Each node breaks a range in its own way: negative padding and spacing, a grid of 0 columns,
    // NaN for a share, radius or border width, an opacity of 7, and a slider whose lower bound 100
    // is above its upper bound 50, with a negative step.
    show(vstack({text("").padding(-4), hstack({text(std::string(2000, 'w')).singleLine(), spacer()}, -3),
                 grid({text("a"), text("b")}, 0, -10, -10),
                 filledShape(ShapeKind::roundedRectangle, nan).cornerRadius(nan).frame({.width = -20, .height = 4}),
                 strokedPath({{0, nan}, {1, 0.5}}, -1).frame({.height = 14, .fillsWidth = true}),
                 text("Balanced")
                     .background(color(NamedColor::accent, 7))
                     .cornerRadius(nan)
                     .border(color(NamedColor::grey), nan),
                 slider(250, 100, 50, -5, [](double) {}),
                 textField("", std::string("caf\xc3\xa9"), [](const std::string&) {})},
                nan));
    EXPECT_EQ(warnings.count(), 0);
    int minimum = 0, natural = 0;
    gtk_widget_get_preferred_width(renderer.rootWidget(), &minimum, &natural);
    // The single-line text of 2000 letters is in this tree too, and it must not raise the smallest
    // width that the tree can take.
    EXPECT_LE(minimum, 480);
}

TEST_F(GtkRendererTest, ALongSingleLineTextNeverWidensThePopover) {
    const std::string longName(400, 'x');
    show(vstack({hstack({text(longName).singleLine(), spacer(), text("12 MB")})}).frame({.width = 480}));
    int minimum = 0, natural = 0;
    gtk_widget_get_preferred_width(renderer.rootWidget(), &minimum, &natural);
    // The minimum is what counts, since a window cannot become narrower than that. The natural
    // width may be larger without harm.
    EXPECT_LE(minimum, 480);
    EXPECT_EQ(gtk_label_get_ellipsize(GTK_LABEL(renderer.widgetAt({0, 0}))), PANGO_ELLIPSIZE_END);
}

TEST_F(GtkRendererTest, BarSegmentsSitSideBySideMeasuredAgainstTheWholeBarAndClippedByItsOutline) {
    // start and share are fractions of the whole bar, while offset is a distance in pixels that is
    // added after the fractions are turned into a position.
    auto segment = [](double start, double share, double offset, NamedColor tint) {
        return barSegment(start, share, offset)
            .frame({.height = 12, .fillsWidth = true})
            .cornerRadius(6)
            .foreground(color(tint));
    };
    show(vstack(
        {overlay({segment(0, 0.25, 0, NamedColor::red), segment(0.25, 0.5, 2, NamedColor::green)}, Alignment::leading)
             .frame({.width = 200, .height = 12})},
        0, Alignment::leading));
    GtkWidget* bar = renderer.widgetAt({0});
    // The sample points below are worked out for a width of exactly 200, so another width has to
    // stop the test here.
    ASSERT_EQ(gtk_widget_get_allocated_width(bar), 200);
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 200, 12);
    cairo_t* cr = cairo_create(surface);
    gtk_widget_draw(bar, cr);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    auto pixel = [&](int x, int y = 6) {
        const unsigned char* row = cairo_image_surface_get_data(surface) + y * cairo_image_surface_get_stride(surface);
        // The pixel is read as one 32-bit number, in which cairo keeps alpha in the top byte, then
        // red, green and blue. The shifts below therefore work for either byte order.
        return *reinterpret_cast<const std::uint32_t*>(row + x * 4);
    };
    auto red = [](std::uint32_t p) { return (p >> 16) & 0xff; };
    auto green = [](std::uint32_t p) { return (p >> 8) & 0xff; };
    auto alpha = [](std::uint32_t p) { return p >> 24; };
    // On a bar of 200 the red segment covers 0 to 50. The green one starts at 50 + 2 = 52 and is
    // 100 wide, so it ends at 152. That puts 25 in red, 51 in the gap, 100 and 150 in green, and
    // 190 beyond both.
    EXPECT_GT(red(pixel(25)), green(pixel(25)));
    EXPECT_EQ(alpha(pixel(51)), 0u) << "the 2-point gap after the first segment";
    EXPECT_GT(green(pixel(100)), red(pixel(100)));
    EXPECT_GT(green(pixel(150)), red(pixel(150)));
    EXPECT_EQ(alpha(pixel(190)), 0u) << "past the second segment";
    EXPECT_EQ(alpha(pixel(0, 0)), 0u) << "the bar's rounded outline clips its first segment's corner";
    // With a corner radius of 6 the curve has met the top edge by x = 6, so this pixel is painted
    // while the one in the corner stays clear. Together they show that the outline is rounded and
    // not just moved inwards.
    EXPECT_GT(alpha(pixel(6, 0)), 0u);
    cairo_surface_destroy(surface);
}

} // namespace
} // namespace corvane::ui::gtk
