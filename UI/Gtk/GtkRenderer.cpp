#include "UI/Gtk/GtkRenderer.h"

#include "UI/Gtk/GtkIcons.h"
#include "UI/Gtk/GtkStyle.h"
#include "UI/Gtk/RenderedNode.h"
#include "UI/Toolkit/SymbolIcons.h"

#include <algorithm>
#include <cstdio>
#include <unordered_map>
#include <utility>

namespace corvane::ui::gtk {

void RendererCore::connect(RenderedNode& node, GtkWidget* widget, const char* signal, GCallback callback) {
    // Held until the handler is disconnected, even if GTK destroys the widget first.
    g_object_ref(widget);
    node.handlers.push_back({widget, g_signal_connect(widget, signal, callback, &node)});
}

const std::string& RendererCore::cssColorOf(GtkWidget* widget, const Color& color) {
    const auto key = std::make_pair(static_cast<int>(color.name), color.opacity);
    auto found = colors_.find(key);
    if (found == colors_.end())
        found = colors_.emplace(key, cssColor(resolveColor(gtk_widget_get_style_context(widget), color))).first;
    return found->second;
}

void applyCss(GtkWidget* widget, GtkCssProvider*& provider, const std::string& css) {
    if (!provider) {
        provider = gtk_css_provider_new();
        gtk_style_context_add_provider(gtk_widget_get_style_context(widget), GTK_STYLE_PROVIDER(provider),
                                       GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    }
    gtk_css_provider_load_from_data(provider, css.c_str(), -1, nullptr);
}

std::string effectiveFontKey(const Font& font) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%d/%g/%d/%d", static_cast<int>(font.style), font.size,
                  static_cast<int>(font.weight), static_cast<int>(font.design));
    return buffer;
}

namespace {

std::string number(double value) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%g", value);
    return buffer;
}

bool isStack(std::optional<NodeKind> kind, NodeKind which) { return kind && *kind == which; }

bool decorated(const Node& node) { return node.modifiers.background || node.modifiers.border; }

bool hasTitle(const Node& node) { return node.label || !node.text.empty(); }

std::string signatureOf(const Node& node) {
    std::string signature(1, static_cast<char>('A' + static_cast<int>(node.kind)));
    if (decorated(node)) signature += 'w';
    if (node.kind == NodeKind::toggle && hasTitle(node)) signature += 't';
    // Sideways areas carry their own wheel handler.
    if (node.kind == NodeKind::scrollArea && node.scrollAxis == Axis::horizontal) signature += 'h';
    return signature;
}

// The label a control shows: its label node, or its title as plain text.
std::optional<Node> labelOf(const Node& node) {
    switch (node.kind) {
    case NodeKind::button:
    case NodeKind::pullDown:
    case NodeKind::toggle:
        if (node.label) return *node.label;
        if (!node.text.empty() || node.kind != NodeKind::toggle) return text(node.text);
        return std::nullopt;
    default:
        return std::nullopt;
    }
}

Environment childEnvironment(const Environment& env, const Node& node) {
    Environment child = env;
    if (node.modifiers.font) child.font = node.modifiers.font;
    if (node.modifiers.foreground) child.foreground = node.modifiers.foreground;
    child.parentKind = node.kind;
    child.parentAlignment = node.alignment;
    return child;
}

GtkAlign horizontalAlign(Alignment alignment) {
    if (alignment == Alignment::leading) return GTK_ALIGN_START;
    if (alignment == Alignment::trailing) return GTK_ALIGN_END;
    return GTK_ALIGN_CENTER;
}

GtkAlign verticalAlign(Alignment alignment) {
    if (alignment == Alignment::top) return GTK_ALIGN_START;
    if (alignment == Alignment::bottom) return GTK_ALIGN_END;
    return GTK_ALIGN_CENTER;
}

double xAlignOf(Alignment alignment) {
    if (alignment == Alignment::leading) return 0;
    if (alignment == Alignment::trailing) return 1;
    return 0.5;
}

// "1": expands, "0": never (a fixed size), "": as its children say.
std::pair<std::string, std::string> expansion(const Node& node, const Environment& env) {
    const auto& frame = node.modifiers.frame;
    std::string h, v;
    const bool inRow = isStack(env.parentKind, NodeKind::horizontalStack);
    const bool inColumn = isStack(env.parentKind, NodeKind::verticalStack);
    switch (node.kind) {
    case NodeKind::spacer:
        h = inColumn ? "0" : "1";
        v = inRow ? "0" : "1";
        break;
    case NodeKind::slider:
    case NodeKind::textField:
    case NodeKind::grid:
        h = "1";
        break;
    case NodeKind::scrollArea:
        h = "1";
        if (node.scrollAxis == Axis::vertical) v = "1";
        break;
    case NodeKind::divider:
        if (!inRow) h = "1";
        break;
    case NodeKind::path:
    case NodeKind::shape:
        h = "1";
        break;
    case NodeKind::toggle:
        if (hasTitle(node)) h = "1";
        break;
    default:
        break;
    }
    if (frame) {
        if (frame->fillsWidth) h = "1";
        if (frame->width) h = "0";
        if (frame->height) v = v == "1" ? "0" : v;
    }
    return {h, v};
}

void setExpand(GtkWidget* widget, const std::string& value, bool horizontal) {
    if (value.empty()) {
        if (horizontal) gtk_widget_set_hexpand_set(widget, FALSE);
        else gtk_widget_set_vexpand_set(widget, FALSE);
        return;
    }
    if (horizontal) gtk_widget_set_hexpand(widget, value == "1");
    else gtk_widget_set_vexpand(widget, value == "1");
}

gboolean onHorizontalScroll(GtkWidget* widget, GdkEventScroll* event, gpointer) {
    // A wheel turns the tab bar and other rows sideways; they have no vertical extent to scroll.
    GtkAdjustment* adjustment = gtk_scrolled_window_get_hadjustment(GTK_SCROLLED_WINDOW(widget));
    double delta = 0;
    if (event->direction == GDK_SCROLL_SMOOTH) delta = event->delta_y != 0 ? event->delta_y : event->delta_x;
    else if (event->direction == GDK_SCROLL_DOWN || event->direction == GDK_SCROLL_RIGHT) delta = 1;
    else delta = -1;
    const double step = std::max(gtk_adjustment_get_step_increment(adjustment), 30.0);
    gtk_adjustment_set_value(adjustment, gtk_adjustment_get_value(adjustment) + delta * step);
    return TRUE;
}

class Tree {
public:
    explicit Tree(RendererCore& core) : core_(core) {}

    std::unique_ptr<RenderedNode> create(const Node& node, const Environment& env) {
        auto rendered = std::make_unique<RenderedNode>();
        RenderedNode& r = *rendered;
        r.core = &core_;
        r.kind = node.kind;
        r.key = node.key;
        r.signature = signatureOf(node);
        switch (node.kind) {
        case NodeKind::verticalStack: r.widget = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0); break;
        case NodeKind::horizontalStack:
        case NodeKind::spacer: r.widget = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0); break;
        case NodeKind::overlay: r.widget = gtk_overlay_new(); break;
        case NodeKind::grid:
            r.widget = gtk_grid_new();
            gtk_grid_set_column_homogeneous(GTK_GRID(r.widget), TRUE);
            break;
        case NodeKind::scrollArea:
            r.widget = gtk_scrolled_window_new(nullptr, nullptr);
            r.viewport = gtk_viewport_new(nullptr, nullptr);
            gtk_viewport_set_shadow_type(GTK_VIEWPORT(r.viewport), GTK_SHADOW_NONE);
            gtk_container_add(GTK_CONTAINER(r.widget), r.viewport);
            gtk_widget_show(r.viewport);
            if (node.scrollAxis == Axis::horizontal)
                core_.connect(r, r.widget, "scroll-event", G_CALLBACK(onHorizontalScroll));
            break;
        case NodeKind::text: r.widget = gtk_label_new(""); break;
        case NodeKind::image: r.widget = gtk_image_new(); break;
        case NodeKind::divider: r.widget = gtk_separator_new(GTK_ORIENTATION_HORIZONTAL); break;
        case NodeKind::path:
        case NodeKind::shape: r.widget = createDrawing(r); break;
        case NodeKind::button:
        case NodeKind::toggle:
        case NodeKind::slider:
        case NodeKind::pullDown:
        case NodeKind::textField: r.widget = createControl(r, node); break;
        }
        if (!r.control) r.control = r.widget;
        gtk_widget_show(r.widget);
        if (decorated(node)) {
            r.outer = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
            gtk_box_pack_start(GTK_BOX(r.outer), r.widget, TRUE, TRUE, 0);
            gtk_widget_show(r.outer);
        } else {
            r.outer = r.widget;
        }
        ++core_.mutations;
        update(r, node, env);
        return rendered;
    }

    void update(RenderedNode& r, const Node& node, const Environment& env) {
        r.onPress = node.onPress;
        r.onToggle = node.onToggle;
        r.onChange = node.onChange;
        r.onTextChange = node.onTextChange;
        r.onSelect = node.onSelect;
        applyModifiers(r, node, env);
        const Environment inner = childEnvironment(env, node);
        switch (node.kind) {
        case NodeKind::verticalStack:
        case NodeKind::horizontalStack:
            core_.set(r, slotSpacing, number(node.spacing),
                      [&] { gtk_box_set_spacing(GTK_BOX(r.widget), static_cast<int>(node.spacing)); });
            reconcileChildren(r, node.children, inner, 1);
            break;
        case NodeKind::overlay: reconcileOverlay(r, node.children, inner); break;
        case NodeKind::grid:
            core_.set(r, slotRowSpacing, number(node.rowSpacing) + "/" + number(node.spacing), [&] {
                gtk_grid_set_row_spacing(GTK_GRID(r.widget), static_cast<guint>(node.rowSpacing));
                gtk_grid_set_column_spacing(GTK_GRID(r.widget), static_cast<guint>(node.spacing));
            });
            reconcileChildren(r, node.children, inner, std::max<std::size_t>(1, node.columns));
            break;
        case NodeKind::scrollArea: updateScrollArea(r, node, inner); break;
        case NodeKind::text: updateText(r, node, env); break;
        case NodeKind::image: updateImage(r, node, env); break;
        case NodeKind::spacer: break;
        case NodeKind::divider: {
            const bool vertical = isStack(env.parentKind, NodeKind::horizontalStack);
            core_.set(r, slotOrientation, vertical ? "v" : "h", [&] {
                gtk_orientable_set_orientation(GTK_ORIENTABLE(r.widget),
                                               vertical ? GTK_ORIENTATION_VERTICAL : GTK_ORIENTATION_HORIZONTAL);
            });
            break;
        }
        case NodeKind::path:
        case NodeKind::shape: updateDrawing(r, node, env); break;
        case NodeKind::button:
        case NodeKind::toggle:
        case NodeKind::slider:
        case NodeKind::pullDown:
        case NodeKind::textField: {
            updateControl(r, node, env);
            const std::optional<Node> label = labelOf(node);
            if (label) reconcileSingle(r, r.label, *label, inner);
            break;
        }
        }
    }

    // Drops a subtree: its handlers first, so no signal reaches freed state, then its widgets.
    void destroy(std::unique_ptr<RenderedNode> node) {
        if (!node) return;
        GtkWidget* outer = node->outer;
        release(*node);
        gtk_widget_destroy(outer);
        ++core_.mutations;
    }

    static void release(RenderedNode& node) {
        for (auto& child : node.children) release(*child);
        if (node.label) release(*node.label);
        releaseMenu(node);
        for (const auto& handler : node.handlers) {
            if (g_signal_handler_is_connected(handler.widget, handler.id)) g_signal_handler_disconnect(handler.widget, handler.id);
            g_object_unref(handler.widget);
        }
        node.handlers.clear();
        if (node.widgetCss) g_object_unref(node.widgetCss);
        if (node.wrapperCss) g_object_unref(node.wrapperCss);
        node.widgetCss = node.wrapperCss = nullptr;
    }

    void place(RenderedNode& parent, RenderedNode& child, std::size_t index, const Environment& inner) {
        GtkAlign h = GTK_ALIGN_FILL, v = GTK_ALIGN_FILL;
        const bool expandH = gtk_widget_compute_expand(child.outer, GTK_ORIENTATION_HORIZONTAL);
        const bool expandV = gtk_widget_compute_expand(child.outer, GTK_ORIENTATION_VERTICAL);
        switch (parent.kind) {
        case NodeKind::verticalStack:
            if (!expandH && child.kind != NodeKind::divider) h = horizontalAlign(inner.parentAlignment);
            break;
        case NodeKind::horizontalStack:
            if (!expandV && child.kind != NodeKind::divider) v = verticalAlign(inner.parentAlignment);
            break;
        case NodeKind::overlay:
            if (index > 0) {
                if (!expandH) h = horizontalAlign(inner.parentAlignment);
                if (!expandV) v = verticalAlign(inner.parentAlignment);
            }
            break;
        case NodeKind::scrollArea:
            if (parent.applied[slotScrollPolicy].front() == 'h') h = GTK_ALIGN_START;
            else v = GTK_ALIGN_START;
            break;
        case NodeKind::toggle: v = GTK_ALIGN_CENTER; break;
        default: break;
        }
        core_.set(child, slotHAlign, std::to_string(h), [&] { gtk_widget_set_halign(child.outer, h); });
        core_.set(child, slotVAlign, std::to_string(v), [&] { gtk_widget_set_valign(child.outer, v); });
    }

private:
    void applyModifiers(RenderedNode& r, const Node& node, const Environment& env) {
        const Modifiers& m = node.modifiers;
        core_.set(r, slotMargins,
                  number(m.padding.top) + "," + number(m.padding.leading) + "," + number(m.padding.bottom) + "," +
                      number(m.padding.trailing),
                  [&] {
                      gtk_widget_set_margin_top(r.widget, static_cast<int>(m.padding.top));
                      gtk_widget_set_margin_start(r.widget, static_cast<int>(m.padding.leading));
                      gtk_widget_set_margin_bottom(r.widget, static_cast<int>(m.padding.bottom));
                      gtk_widget_set_margin_end(r.widget, static_cast<int>(m.padding.trailing));
                  });
        const int width = m.frame && m.frame->width ? static_cast<int>(*m.frame->width) : -1;
        const int height = m.frame && m.frame->height ? static_cast<int>(*m.frame->height) : -1;
        core_.set(r, slotSize, std::to_string(width) + "x" + std::to_string(height),
                  // The frame holds the content; padding and decoration go around it.
                  [&] { gtk_widget_set_size_request(r.widget, width, height); });
        const auto [h, v] = expansion(node, env);
        core_.set(r, slotHExpand, h, [&] { setExpand(r.outer, h, true); });
        core_.set(r, slotVExpand, v, [&] { setExpand(r.outer, v, false); });
        core_.set(r, slotTooltip, m.help, [&] {
            gtk_widget_set_tooltip_text(r.outer, m.help.empty() ? nullptr : m.help.c_str());
        });
        if (r.outer != r.widget) {
            std::string css = "* { padding: 0; border-radius: " + number(m.cornerRadius) + "px; ";
            const Color background = m.background.value_or(color(NamedColor::clear));
            css += "background-color: " + core_.cssColorOf(r.outer, background) + "; background-image: none; ";
            if (m.border) {
                css += "border: " + number(m.border->width) + "px solid " + core_.cssColorOf(r.outer, m.border->color) +
                       "; ";
            }
            css += "}";
            core_.set(r, slotWrapperCss, css, [&] { applyCss(r.outer, r.wrapperCss, css); });
        }
    }

    void updateText(RenderedNode& r, const Node& node, const Environment& env) {
        GtkLabel* label = GTK_LABEL(r.widget);
        core_.set(r, slotText, node.text, [&] { gtk_label_set_text(label, node.text.c_str()); });
        const bool single = node.modifiers.singleLine;
        core_.set(r, slotLineMode, single ? "1" : "0", [&] {
            // A single line is cut with an ellipsis; other text wraps, so neither widens the popover.
            gtk_label_set_single_line_mode(label, single);
            gtk_label_set_line_wrap(label, !single);
            gtk_label_set_line_wrap_mode(label, PANGO_WRAP_WORD_CHAR);
            gtk_label_set_ellipsize(label, single ? PANGO_ELLIPSIZE_END : PANGO_ELLIPSIZE_NONE);
        });
        const Font font = node.modifiers.font ? *node.modifiers.font : env.font.value_or(systemFont(13));
        core_.set(r, slotFont, effectiveFontKey(font), [&] {
            PangoAttrList* attributes = fontAttributes(font);
            gtk_label_set_attributes(label, attributes);
            pango_attr_list_unref(attributes);
        });
        const auto& frame = node.modifiers.frame;
        const Alignment alignment = frame ? frame->alignment
                                          : (isStack(env.parentKind, NodeKind::verticalStack) ? env.parentAlignment
                                                                                              : Alignment::leading);
        const double x = xAlignOf(alignment);
        core_.set(r, slotXAlign, number(x), [&] {
            gtk_label_set_xalign(label, static_cast<float>(x));
            gtk_label_set_justify(label, x == 0 ? GTK_JUSTIFY_LEFT : (x == 1 ? GTK_JUSTIFY_RIGHT : GTK_JUSTIFY_CENTER));
        });
        applyForeground(r, node, env);
    }

    void updateImage(RenderedNode& r, const Node& node, const Environment& env) {
        const std::string icon = iconNameForSymbol(node.symbol);
        core_.set(r, slotIcon, icon, [&] {
            if (icon.empty()) gtk_image_clear(GTK_IMAGE(r.widget));
            else gtk_image_set_from_icon_name(GTK_IMAGE(r.widget), icon.c_str(), GTK_ICON_SIZE_MENU);
        });
        const Font font = node.modifiers.font ? *node.modifiers.font : env.font.value_or(systemFont(13));
        const int size = iconPixelSize(font);
        core_.set(r, slotIconSize, std::to_string(size), [&] { gtk_image_set_pixel_size(GTK_IMAGE(r.widget), size); });
        core_.set(r, slotAccessible, node.modifiers.help, [&] {
            atk_object_set_name(gtk_widget_get_accessible(r.widget), node.modifiers.help.c_str());
        });
        applyForeground(r, node, env);
    }

    void applyForeground(RenderedNode& r, const Node& node, const Environment& env) {
        const std::optional<Color> color = node.modifiers.foreground ? node.modifiers.foreground : env.foreground;
        std::string css;
        if (color) css = "* { color: " + core_.cssColorOf(r.widget, *color) + "; }";
        core_.set(r, slotWidgetCss, css, [&] { applyCss(r.widget, r.widgetCss, css); });
    }

    void updateScrollArea(RenderedNode& r, const Node& node, const Environment& inner) {
        GtkScrolledWindow* scrolled = GTK_SCROLLED_WINDOW(r.widget);
        const bool horizontal = node.scrollAxis == Axis::horizontal;
        const std::string policy = std::string(horizontal ? "h" : "v") + (node.showsIndicators ? "1" : "0");
        core_.set(r, slotScrollPolicy, policy, [&] {
            // Without indicators the area still scrolls; it just shows no bar.
            const GtkPolicyType along = node.showsIndicators ? GTK_POLICY_AUTOMATIC : GTK_POLICY_EXTERNAL;
            gtk_scrolled_window_set_policy(scrolled, horizontal ? along : GTK_POLICY_NEVER,
                                           horizontal ? GTK_POLICY_NEVER : along);
            gtk_scrolled_window_set_propagate_natural_width(scrolled, !horizontal);
            gtk_scrolled_window_set_propagate_natural_height(scrolled, horizontal);
            // Content gets its natural length along the axis, so text in a sideways row never wraps.
            GtkScrollable* viewport = GTK_SCROLLABLE(r.viewport);
            gtk_scrollable_set_hscroll_policy(viewport, horizontal ? GTK_SCROLL_NATURAL : GTK_SCROLL_MINIMUM);
            gtk_scrollable_set_vscroll_policy(viewport, horizontal ? GTK_SCROLL_MINIMUM : GTK_SCROLL_NATURAL);
        });
        if (node.children.empty()) {
            destroy(std::move(r.label));
            return;
        }
        reconcileSingle(r, r.label, node.children.front(), inner);
    }

    // A container with one child (scroll area, button, pull-down, toggle title), kept in `slot`.
    void reconcileSingle(RenderedNode& parent, std::unique_ptr<RenderedNode>& slot, const Node& node,
                         const Environment& inner) {
        if (slot && slot->signature == signatureOf(node) && slot->key == node.key) {
            update(*slot, node, inner);
        } else {
            destroy(std::move(slot));
            slot = create(node, inner);
            GtkWidget* child = slot->outer;
            switch (parent.kind) {
            case NodeKind::scrollArea: gtk_container_add(GTK_CONTAINER(parent.viewport), child); break;
            case NodeKind::toggle: gtk_box_pack_start(GTK_BOX(parent.widget), child, TRUE, TRUE, 0); break;
            default: gtk_container_add(GTK_CONTAINER(parent.widget), child); break;
            }
        }
        place(parent, *slot, 0, inner);
    }

    void reconcileChildren(RenderedNode& parent, const std::vector<Node>& nodes, const Environment& inner,
                           std::size_t columns) {
        std::vector<std::unique_ptr<RenderedNode>> old = std::move(parent.children);
        std::unordered_map<std::string, std::size_t> byKey;
        for (std::size_t i = 0; i < old.size(); ++i) {
            if (!old[i]->key.empty()) byKey.emplace(old[i]->key, i);
        }
        std::vector<std::unique_ptr<RenderedNode>> next(nodes.size());
        bool inPlace = nodes.size() == old.size();
        for (std::size_t i = 0; i < nodes.size(); ++i) {
            const Node& node = nodes[i];
            std::size_t match = old.size();
            if (!node.key.empty()) {
                auto found = byKey.find(node.key);
                if (found != byKey.end()) match = found->second;
            } else if (i < old.size() && old[i] && old[i]->key.empty()) {
                match = i;
            }
            if (match < old.size() && old[match] && old[match]->signature == signatureOf(node)) {
                next[i] = std::move(old[match]);
                inPlace = inPlace && match == i;
            } else {
                inPlace = false;
            }
        }
        for (auto& unused : old) destroy(std::move(unused));

        const bool isGrid = parent.kind == NodeKind::grid;
        for (std::size_t i = 0; i < nodes.size(); ++i) {
            if (next[i]) {
                update(*next[i], nodes[i], inner);
            } else {
                next[i] = create(nodes[i], inner);
                if (isGrid) {
                    next[i]->gridLeft = static_cast<int>(i % columns);
                    next[i]->gridTop = static_cast<int>(i / columns);
                    gtk_grid_attach(GTK_GRID(parent.widget), next[i]->outer, next[i]->gridLeft, next[i]->gridTop, 1, 1);
                } else {
                    gtk_box_pack_start(GTK_BOX(parent.widget), next[i]->outer, FALSE, TRUE, 0);
                }
            }
        }
        if (isGrid) {
            for (std::size_t i = 0; i < next.size(); ++i) {
                RenderedNode& child = *next[i];
                const int left = static_cast<int>(i % columns), top = static_cast<int>(i / columns);
                if (child.gridLeft != left || child.gridTop != top) {
                    gtk_container_child_set(GTK_CONTAINER(parent.widget), child.outer, "left-attach", left,
                                            "top-attach", top, nullptr);
                    child.gridLeft = left;
                    child.gridTop = top;
                    ++core_.mutations;
                }
            }
        } else if (!inPlace) {  // kept in place and none new: the order already matches
            // Kept widgets are in their old order with new ones appended; move them into place.
            reorderBox(parent, next);
        }
        parent.children = std::move(next);
        bool allExpand = parent.kind == NodeKind::horizontalStack && parent.children.size() > 1;
        for (std::size_t i = 0; i < parent.children.size(); ++i) {
            RenderedNode& child = *parent.children[i];
            place(parent, child, i, inner);
            if (child.kind == NodeKind::spacer ||
                !gtk_widget_compute_expand(child.outer, GTK_ORIENTATION_HORIZONTAL))
                allExpand = false;
        }
        if (parent.kind == NodeKind::horizontalStack) {
            // Rows of greedy children (badges, chips) share the width equally.
            core_.set(parent, slotHomogeneous, allExpand ? "1" : "0",
                      [&] { gtk_box_set_homogeneous(GTK_BOX(parent.widget), allExpand); });
        }
    }

    void reorderBox(RenderedNode& parent, const std::vector<std::unique_ptr<RenderedNode>>& next) {
        GList* list = gtk_container_get_children(GTK_CONTAINER(parent.widget));
        std::vector<GtkWidget*> current;
        for (GList* item = list; item; item = item->next) current.push_back(GTK_WIDGET(item->data));
        g_list_free(list);
        for (std::size_t i = 0; i < next.size(); ++i) {
            GtkWidget* wanted = next[i]->outer;
            if (i < current.size() && current[i] == wanted) continue;
            gtk_box_reorder_child(GTK_BOX(parent.widget), wanted, static_cast<int>(i));
            for (std::size_t j = i; j < current.size(); ++j) {
                if (current[j] == wanted) {
                    current.erase(current.begin() + static_cast<std::ptrdiff_t>(j));
                    break;
                }
            }
            current.insert(current.begin() + static_cast<std::ptrdiff_t>(std::min(i, current.size())), wanted);
            ++core_.mutations;
        }
    }

    // An overlay keeps its widgets only while its layers keep their places; otherwise it is rebuilt.
    void reconcileOverlay(RenderedNode& parent, const std::vector<Node>& nodes, const Environment& inner) {
        bool same = parent.children.size() == nodes.size();
        for (std::size_t i = 0; same && i < nodes.size(); ++i) {
            same = parent.children[i]->signature == signatureOf(nodes[i]) && parent.children[i]->key == nodes[i].key;
        }
        if (!same) {
            for (auto& child : parent.children) destroy(std::move(child));
            parent.children.clear();
            for (std::size_t i = 0; i < nodes.size(); ++i) {
                auto child = create(nodes[i], inner);
                if (i == 0) gtk_container_add(GTK_CONTAINER(parent.widget), child->outer);
                else gtk_overlay_add_overlay(GTK_OVERLAY(parent.widget), child->outer);
                parent.children.push_back(std::move(child));
            }
        } else {
            for (std::size_t i = 0; i < nodes.size(); ++i) update(*parent.children[i], nodes[i], inner);
        }
        for (std::size_t i = 0; i < parent.children.size(); ++i) place(parent, *parent.children[i], i, inner);
    }

    RendererCore& core_;
};

const RenderedNode* find(const RenderedNode* node, const std::vector<std::size_t>& path) {
    for (std::size_t index : path) {
        if (!node) return nullptr;
        if (node->kind == NodeKind::scrollArea) {
            node = index == 0 ? node->label.get() : nullptr;
            continue;
        }
        if (index >= node->children.size()) return nullptr;
        node = node->children[index].get();
    }
    return node;
}

} // namespace

GtkRenderer::GtkRenderer() : core_(std::make_unique<RendererCore>()) { addCorvaneIconPath(gtk_icon_theme_get_default()); }

GtkRenderer::~GtkRenderer() {
    if (root_) {
        GtkWidget* outer = root_->outer;
        Tree::release(*root_);
        gtk_widget_destroy(outer);
        g_object_unref(outer);
    }
}

GtkWidget* GtkRenderer::render(const Node& tree) {
    Tree builder(*core_);
    Environment env;
    if (root_ && root_->signature == signatureOf(tree) && root_->key == tree.key) {
        builder.update(*root_, tree, env);
        return root_->outer;
    }
    if (root_) {
        GtkWidget* old = root_->outer;
        builder.destroy(std::move(root_));
        g_object_unref(old);
    }
    root_ = builder.create(tree, env);
    g_object_ref_sink(root_->outer);
    gtk_widget_set_halign(root_->outer, GTK_ALIGN_FILL);
    gtk_widget_set_valign(root_->outer, GTK_ALIGN_FILL);
    return root_->outer;
}

GtkWidget* GtkRenderer::rootWidget() const { return root_ ? root_->outer : nullptr; }

std::uint64_t GtkRenderer::mutationCount() const { return core_->mutations; }

void GtkRenderer::invalidateStyles() {
    core_->forgetColors();
    auto forget = [](auto& self, RenderedNode& node) -> void {
        node.applied[slotWidgetCss] = node.applied[slotWrapperCss] = node.applied[slotDrawing] = "\x01";
        for (auto& child : node.children) self(self, *child);
        if (node.label) self(self, *node.label);
    };
    if (root_) forget(forget, *root_);
}

void GtkRenderer::setAfterAction(std::function<void()> callback) { core_->afterAction = std::move(callback); }

bool GtkRenderer::isMenuOpen() const { return core_->openMenus > 0; }

GtkWidget* GtkRenderer::widgetAt(const std::vector<std::size_t>& path) const {
    const RenderedNode* node = find(root_.get(), path);
    return node ? node->widget : nullptr;
}

GtkWidget* GtkRenderer::labelWidgetAt(const std::vector<std::size_t>& path) const {
    const RenderedNode* node = find(root_.get(), path);
    return node && node->label ? node->label->widget : nullptr;
}

} // namespace corvane::ui::gtk
