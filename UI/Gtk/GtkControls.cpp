// The controls: button, switch, slider, pull-down menu and text field. Their signals call the
// node's current action; writes made by a render are flagged so they never count as the user's.

#include "UI/Gtk/GtkAccessibility.h"
#include "UI/Gtk/RenderedNode.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace corvane::ui::gtk {

namespace {

RenderedNode& nodeOf(gpointer data) { return *static_cast<RenderedNode*>(data); }

// Plain buttons show only their label: the label carries its own background and shape.
constexpr const char* kPlainButtonCss =
    "* { padding: 0; margin: 0; min-height: 0; min-width: 0; border-width: 0; border-radius: 0;"
    " background-color: transparent; background-image: none; box-shadow: none; text-shadow: none;"
    " outline-offset: 0; }"
    " *:hover { opacity: 0.8; }";
// A bordered button keeps the theme's bezel but not its soft drop shadow: blurring it costs more than
// the rest of the button, and a list of rows redraws dozens of them when its rows change.
constexpr const char* kBorderedButtonCss = "* { padding: 1px 6px; min-height: 0; min-width: 0; box-shadow: none; }";
// A bordered button given a background (the prominent style) lets it show through its bezel.
constexpr const char* kTintedButtonCss =
    "* { padding: 1px 6px; min-height: 0; min-width: 0; background-color: transparent; background-image: none;"
    " box-shadow: none; text-shadow: none; }";

void onClicked(GtkButton*, gpointer data) {
    RenderedNode& node = nodeOf(data);
    if (auto action = node.onPress) action();
    node.core->actionDone();
}

void onSwitched(GObject* object, GParamSpec*, gpointer data) {
    RenderedNode& node = nodeOf(data);
    if (node.updating) return;
    const bool on = gtk_switch_get_active(GTK_SWITCH(object));
    if (auto action = node.onToggle) action(on);
    node.core->actionDone();
}

double snapped(const RenderedNode& node, double value) {
    value = std::clamp(value, node.minimum, node.maximum);
    if (node.step > 0) value = node.minimum + std::round((value - node.minimum) / node.step) * node.step;
    return std::clamp(value, node.minimum, node.maximum);
}

gboolean onChangeValue(GtkRange* range, GtkScrollType, gdouble value, gpointer data) {
    // Moves land on the slider's steps; value-changed then reports them.
    gtk_range_set_value(range, snapped(nodeOf(data), value));
    return TRUE;
}

// A wheel over a slider scrolls the page the slider sits on, as anywhere else on the page, and never
// moves the value: scrolling down the dashboard must not change the charge limit it passes over.
gboolean onSliderScroll(GtkWidget* scale, GdkEvent* event, gpointer) {
    if (GtkWidget* page = gtk_widget_get_ancestor(scale, GTK_TYPE_SCROLLED_WINDOW)) gtk_widget_event(page, event);
    return TRUE;
}

void onValueChanged(GtkRange* range, gpointer data) {
    RenderedNode& node = nodeOf(data);
    if (node.updating) return;
    const double value = gtk_range_get_value(range);
    const long whole = static_cast<long>(std::trunc(value + 1e-9));
    // During a drag every new whole value is reported, not only the last one.
    if (whole == node.lastWhole) return;
    node.lastWhole = whole;
    if (auto action = node.onChange) action(value);
    node.core->actionDone();
}

void setSliderValue(RenderedNode& node, double value) {
    node.updating = true;
    gtk_range_set_value(GTK_RANGE(node.widget), value);
    node.updating = false;
    node.lastWhole = static_cast<long>(std::trunc(value + 1e-9));
    ++node.core->mutations;
}

gboolean onSliderPress(GtkWidget*, GdkEvent*, gpointer data) {
    nodeOf(data).dragging = true;
    return FALSE;
}

gboolean onSliderRelease(GtkWidget*, GdkEvent*, gpointer data) {
    RenderedNode& node = nodeOf(data);
    node.dragging = false;
    // A value the engine reported during the drag is shown once the drag ends.
    if (node.pendingValue) {
        const double value = *node.pendingValue;
        node.pendingValue.reset();
        if (std::abs(gtk_range_get_value(GTK_RANGE(node.widget)) - value) > 1e-9) setSliderValue(node, value);
    }
    return FALSE;
}

void onMenuItem(GtkMenuItem* item, gpointer data) {
    RenderedNode& node = nodeOf(data);
    const auto index = GPOINTER_TO_SIZE(g_object_get_data(G_OBJECT(item), "corvane-index"));
    if (auto action = node.onSelect) action(index);
    node.core->actionDone();
}

void onMenuShown(GtkWidget*, gpointer data) {
    RenderedNode& node = nodeOf(data);
    if (node.menuShown) return;
    node.menuShown = true;
    ++node.core->openMenus;
}

void onMenuHidden(GtkWidget*, gpointer data) {
    RenderedNode& node = nodeOf(data);
    if (!node.menuShown) return;
    node.menuShown = false;
    --node.core->openMenus;
}

void onEntryChanged(GtkEditable* editable, gpointer data) {
    RenderedNode& node = nodeOf(data);
    if (node.updating) return;
    const std::string text = gtk_entry_get_text(GTK_ENTRY(editable));
    if (auto action = node.onTextChange) action(text);
    node.core->actionDone();
}

void rebuildMenu(RenderedNode& node, const std::vector<std::string>& items) {
    releaseMenu(node);
    GtkWidget* menu = gtk_menu_new();
    for (std::size_t i = 0; i < items.size(); ++i) {
        GtkWidget* item = gtk_menu_item_new_with_label(items[i].c_str());
        g_object_set_data(G_OBJECT(item), "corvane-index", GSIZE_TO_POINTER(i));
        node.menuHandlers.push_back(
            {GTK_WIDGET(g_object_ref(item)), g_signal_connect(item, "activate", G_CALLBACK(onMenuItem), &node)});
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
        gtk_widget_show(item);
    }
    node.menuHandlers.push_back(
        {GTK_WIDGET(g_object_ref(menu)), g_signal_connect(menu, "show", G_CALLBACK(onMenuShown), &node)});
    node.menuHandlers.push_back(
        {GTK_WIDGET(g_object_ref(menu)), g_signal_connect(menu, "hide", G_CALLBACK(onMenuHidden), &node)});
    gtk_menu_button_set_popup(GTK_MENU_BUTTON(node.widget), menu);
}

void applyButtonStyle(RenderedNode& node, const Node& source) {
    const bool plain = source.modifiers.plainStyle;
    const bool tinted = !plain && source.modifiers.background.has_value();
    node.core->set(node, slotRelief,
                   plain    ? "plain"
                   : tinted ? "tinted"
                            : "bordered",
                   [&] {
                       gtk_button_set_relief(GTK_BUTTON(node.widget), plain ? GTK_RELIEF_NONE : GTK_RELIEF_NORMAL);
                       node.core->applyCss(node.widget, node.widgetCss,
                                           plain    ? kPlainButtonCss
                                           : tinted ? kTintedButtonCss
                                                    : kBorderedButtonCss);
                   });
}

void applyAccessibleName(RenderedNode& node, GtkWidget* widget, const std::string& name) {
    node.core->set(node, slotAccessible, name,
                   [&] { atk_object_set_name(gtk_widget_get_accessible(widget), name.c_str()); });
}

} // namespace

void releaseMenu(RenderedNode& node) {
    if (node.menuShown) {
        node.menuShown = false;
        --node.core->openMenus;
    }
    for (const auto& handler : node.menuHandlers) {
        if (g_signal_handler_is_connected(handler.widget, handler.id))
            g_signal_handler_disconnect(handler.widget, handler.id);
        g_object_unref(handler.widget);
    }
    node.menuHandlers.clear();
}

GtkWidget* createControl(RenderedNode& node, const Node& source) {
    RendererCore& core = *node.core;
    switch (source.kind) {
    case NodeKind::button: {
        GtkWidget* button = accessibleButtonNew();
        core.connect(node, button, "clicked", G_CALLBACK(onClicked));
        return button;
    }
    case NodeKind::toggle: {
        GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
        node.control = gtk_switch_new();
        gtk_widget_set_valign(node.control, GTK_ALIGN_CENTER);
        gtk_box_pack_end(GTK_BOX(row), node.control, FALSE, FALSE, 0);
        gtk_widget_show(node.control);
        core.connect(node, node.control, "notify::active", G_CALLBACK(onSwitched));
        return row;
    }
    case NodeKind::slider: {
        GtkAdjustment* adjustment = gtk_adjustment_new(0, 0, 1, 1, 1, 0);
        GtkWidget* scale = gtk_scale_new(GTK_ORIENTATION_HORIZONTAL, adjustment);
        gtk_scale_set_draw_value(GTK_SCALE(scale), FALSE);
        core.connect(node, scale, "change-value", G_CALLBACK(onChangeValue));
        core.connect(node, scale, "value-changed", G_CALLBACK(onValueChanged));
        core.connect(node, scale, "button-press-event", G_CALLBACK(onSliderPress));
        core.connect(node, scale, "button-release-event", G_CALLBACK(onSliderRelease));
        core.connect(node, scale, "scroll-event", G_CALLBACK(onSliderScroll));
        return scale;
    }
    case NodeKind::pullDown: return gtk_menu_button_new();
    case NodeKind::textField: {
        GtkWidget* entry = gtk_entry_new();
        gtk_entry_set_width_chars(GTK_ENTRY(entry), 4);
        core.connect(node, entry, "changed", G_CALLBACK(onEntryChanged));
        return entry;
    }
    default: return gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    }
}

void updateControl(RenderedNode& node, const Node& source, const Environment&) {
    RendererCore& core = *node.core;
    switch (source.kind) {
    case NodeKind::button:
        applyButtonStyle(node, source);
        applyAccessibleName(node, node.widget, accessibleName(source));
        break;
    case NodeKind::toggle: {
        // The switch shows the engine's value, also after the user flipped it and the engine refused.
        if (gtk_switch_get_active(GTK_SWITCH(node.control)) != source.isOn) {
            node.updating = true;
            gtk_switch_set_active(GTK_SWITCH(node.control), source.isOn);
            node.updating = false;
            ++core.mutations;
        }
        applyAccessibleName(node, node.control, accessibleName(source));
        break;
    }
    case NodeKind::slider: {
        const double minimum = std::min(source.minimum, source.maximum);
        const double maximum = std::max(source.minimum, source.maximum);
        const double step = source.step > 0 ? source.step : 0;
        char range[96];
        std::snprintf(range, sizeof range, "%g/%g/%g", minimum, maximum, step);
        core.set(node, slotRange, range, [&] {
            node.minimum = minimum;
            node.maximum = maximum;
            node.step = step;
            const double increment = step > 0 ? step : (maximum - minimum) / 20;
            node.updating = true;
            gtk_range_set_range(GTK_RANGE(node.widget), minimum, maximum > minimum ? maximum : minimum + 1);
            gtk_range_set_increments(GTK_RANGE(node.widget), increment, increment);
            node.updating = false;
        });
        const double value = std::clamp(source.value, minimum, maximum);
        if (std::abs(gtk_range_get_value(GTK_RANGE(node.widget)) - value) > 1e-9) {
            // Never move the knob under the user's pointer; the value waits for the release.
            if (node.dragging)
                node.pendingValue = value;
            else
                setSliderValue(node, value);
        } else {
            node.pendingValue.reset();
        }
        applyAccessibleName(node, node.widget, accessibleName(source));
        break;
    }
    case NodeKind::pullDown: {
        applyButtonStyle(node, source);
        std::string items;
        for (const auto& item : source.menuItems) items += item + '\x1f';
        core.set(node, slotMenu, items, [&] { rebuildMenu(node, source.menuItems); });
        applyAccessibleName(node, node.widget, accessibleName(source));
        break;
    }
    case NodeKind::textField: {
        GtkEntry* entry = GTK_ENTRY(node.widget);
        core.set(node, slotPlaceholder, source.placeholder,
                 [&] { gtk_entry_set_placeholder_text(entry, source.placeholder.c_str()); });
        // Compared with what the field holds, which runs ahead of the engine while the user types.
        if (source.text != gtk_entry_get_text(entry)) {
            const int position = gtk_editable_get_position(GTK_EDITABLE(entry));
            node.updating = true;
            gtk_entry_set_text(entry, source.text.c_str());
            node.updating = false;
            const int length = static_cast<int>(g_utf8_strlen(source.text.c_str(), -1));
            gtk_editable_set_position(GTK_EDITABLE(entry), std::min(position, length));
            ++core.mutations;
        }
        // Named by its hover help, else by its placeholder: its content is not a name.
        const std::string name = source.modifiers.help.empty() ? source.placeholder : source.modifiers.help;
        applyAccessibleName(node, node.widget, name);
        break;
    }
    default: break;
    }
}

} // namespace corvane::ui::gtk
