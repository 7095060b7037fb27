#include "UI/Gtk/GtkRenderer.h"

#include "UI/Gtk/GtkAccessibility.h"
#include "UI/Gtk/GtkIcons.h"
#include "UI/Gtk/RenderedNode.h"

#include <algorithm>
#include <initializer_list>
#include <unordered_map>
#include <utility>

namespace corvane::ui::gtk {

namespace {

std::string signatureOf(const Node& node) {
    std::string signature(1, static_cast<char>('A' + static_cast<int>(node.kind)));
    if (isDecorated(node)) signature += 'w';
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
    default: return std::nullopt;
    }
}

Environment childEnvironment(const Environment& env, const Node& node) {
    Environment child = env;
    if (node.modifiers.font) child.font = node.modifiers.font;
    if (node.modifiers.foreground) child.foreground = node.modifiers.foreground;
    if (node.modifiers.background) child.backgrounds.push_back(*node.modifiers.background);
    child.parentKind = node.kind;
    child.parentAlignment = node.alignment;
    return child;
}

gboolean onHorizontalScroll(GtkWidget* widget, GdkEventScroll* event, gpointer) {
    // A wheel turns the tab bar and other rows sideways; they have no vertical extent to scroll.
    GtkAdjustment* adjustment = gtk_scrolled_window_get_hadjustment(GTK_SCROLLED_WINDOW(widget));
    double delta = 0;
    if (event->direction == GDK_SCROLL_SMOOTH)
        delta = event->delta_y != 0 ? event->delta_y : event->delta_x;
    else if (event->direction == GDK_SCROLL_DOWN || event->direction == GDK_SCROLL_RIGHT)
        delta = 1;
    else
        delta = -1;
    const double step = std::max(gtk_adjustment_get_step_increment(adjustment), 30.0);
    gtk_adjustment_set_value(adjustment, gtk_adjustment_get_value(adjustment) + delta * step);
    return TRUE;
}

// GTK gives an overlay's layer a window as tall as the layer's minimum height at its minimum width:
// for wrapping text (a status message) nearly the whole page, and that window, empty above the text,
// takes the clicks meant for the controls under it. The window is made as tall as the layer is at the
// width it gets, placed as GTK placed it.
gboolean onLayerPosition(GtkOverlay* overlay, GtkWidget* layer, GdkRectangle* allocation, gpointer) {
    auto* overlayClass = GTK_OVERLAY_CLASS(g_type_class_peek(GTK_TYPE_OVERLAY));
    if (!overlayClass->get_child_position(overlay, layer, allocation)) return FALSE;
    const GtkAlign align = gtk_widget_get_valign(layer);
    if (align == GTK_ALIGN_FILL) return TRUE;
    int minimum = 0, natural = 0;
    gtk_widget_get_preferred_height_for_width(layer, allocation->width, &minimum, &natural);
    const int height = std::min(allocation->height, std::max(minimum, natural));
    if (align == GTK_ALIGN_END)
        allocation->y += allocation->height - height;
    else if (align == GTK_ALIGN_CENTER)
        allocation->y += (allocation->height - height) / 2;
    allocation->height = height;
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
        case NodeKind::overlay:
            r.widget = gtk_overlay_new();
            core_.connect(r, r.widget, "get-child-position", G_CALLBACK(onLayerPosition));
            break;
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
            if (node.scrollAxis == Axis::horizontal) {
                core_.connect(r, r.widget, "scroll-event", G_CALLBACK(onHorizontalScroll));
                // A button clicked or tabbed to at the cut-off end of a row scrolls fully into view,
                // so the tab just chosen is never left half shown.
                gtk_container_set_focus_hadjustment(GTK_CONTAINER(r.viewport),
                                                    gtk_scrolled_window_get_hadjustment(GTK_SCROLLED_WINDOW(r.widget)));
            } else {
                // Likewise down a page: a control tabbed to below the fold is scrolled fully into view.
                gtk_container_set_focus_vadjustment(GTK_CONTAINER(r.viewport),
                                                    gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(r.widget)));
            }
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
        if (isDecorated(node)) {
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
        applyAccessibility(r, node);
        const Environment inner = childEnvironment(env, node);
        switch (node.kind) {
        case NodeKind::verticalStack:
        case NodeKind::horizontalStack:
            core_.set(r, slotSpacing, formatNumber(node.spacing),
                      [&] { gtk_box_set_spacing(GTK_BOX(r.widget), pixels(node.spacing)); });
            reconcileChildren(r, node.children, inner, 1);
            applyRadioGroup(r);
            break;
        case NodeKind::overlay: reconcileOverlay(r, node.children, inner); break;
        case NodeKind::grid:
            core_.set(r, slotRowSpacing, formatNumber(node.rowSpacing) + "/" + formatNumber(node.spacing), [&] {
                gtk_grid_set_row_spacing(GTK_GRID(r.widget), static_cast<guint>(pixels(node.rowSpacing)));
                gtk_grid_set_column_spacing(GTK_GRID(r.widget), static_cast<guint>(pixels(node.spacing)));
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
        for (auto& child : node.parked) release(*child);
        if (node.label) release(*node.label);
        releaseMenu(node);
        for (const auto& handler : node.handlers) {
            if (g_signal_handler_is_connected(handler.widget, handler.id))
                g_signal_handler_disconnect(handler.widget, handler.id);
            g_object_unref(handler.widget);
        }
        node.handlers.clear();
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
            if (parent.applied[slotScrollPolicy].front() == 'h')
                h = GTK_ALIGN_START;
            else
                v = GTK_ALIGN_START;
            break;
        case NodeKind::toggle: v = GTK_ALIGN_CENTER; break;
        default: break;
        }
        core_.set(child, slotHAlign, std::to_string(h), [&] { gtk_widget_set_halign(child.outer, h); });
        core_.set(child, slotVAlign, std::to_string(v), [&] { gtk_widget_set_valign(child.outer, v); });
    }

private:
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
        // The old index of each node's widgets; none when unparked, taken from the parked or new.
        const std::size_t none = old.size();
        std::vector<std::size_t> source(nodes.size(), none);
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
                source[i] = match;
                inPlace = inPlace && match == i;
            } else {
                inPlace = false;
                if (!node.key.empty()) next[i] = unpark(parent, node);
            }
        }
        const bool isGrid = parent.kind == NodeKind::grid;
        if (!isGrid) {
            for (std::size_t i = 0; i < nodes.size(); ++i) {
                if (next[i] || nodes[i].key.empty()) continue;
                next[i] = takeSpare(parent, old, nodes[i], source[i]);
                if (next[i]) inPlace = inPlace && source[i] == i;
            }
            if (!inPlace && needsMoves(source, none) && allKeyed(nodes, old, next))
                inPlace = keepPlaces(old, next, source, nodes);
        }
        for (auto& unused : old) {
            if (unused && !unused->key.empty() && !isGrid)
                park(parent, std::move(unused));
            else
                destroy(std::move(unused));
        }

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
        } else if (!inPlace) {
            reorderBox(parent, next);
        }
        parent.children = std::move(next);
        bool allExpand = parent.kind == NodeKind::horizontalStack && parent.children.size() > 1;
        for (std::size_t i = 0; i < parent.children.size(); ++i) {
            RenderedNode& child = *parent.children[i];
            place(parent, child, i, inner);
            if (child.kind == NodeKind::spacer || !gtk_widget_compute_expand(child.outer, GTK_ORIENTATION_HORIZONTAL))
                allExpand = false;
        }
        if (parent.kind == NodeKind::horizontalStack) {
            // Rows of greedy children (badges, chips) share the width equally.
            core_.set(parent, slotHomogeneous, allExpand ? "1" : "0",
                      [&] { gtk_box_set_homogeneous(GTK_BOX(parent.widget), allExpand); });
        }
    }

    // True when the widgets kept from the old children would have to change order.
    static bool needsMoves(const std::vector<std::size_t>& source, std::size_t none) {
        std::size_t last = 0;
        bool any = false;
        for (std::size_t from : source) {
            if (from == none) continue;
            if (any && from < last) return true;
            last = from;
            any = true;
        }
        return false;
    }

    static bool allKeyed(const std::vector<Node>& nodes, const std::vector<std::unique_ptr<RenderedNode>>& old,
                         const std::vector<std::unique_ptr<RenderedNode>>& next) {
        const auto keyed = [](const auto& node) { return !node || !node->key.empty(); };
        return std::all_of(nodes.begin(), nodes.end(), [](const Node& node) { return !node.key.empty(); }) &&
               std::all_of(old.begin(), old.end(), keyed) && std::all_of(next.begin(), next.end(), keyed);
    }

    // A keyed list whose order changed (processes passing each other) keeps its widgets in their places
    // and gives each place the node now there: moving a widget in a box restyles all its siblings, which
    // costs many times the few texts that change instead. A row the user is on keeps its own widgets and
    // moves with its node. True when nothing moves.
    bool keepPlaces(std::vector<std::unique_ptr<RenderedNode>>& old, std::vector<std::unique_ptr<RenderedNode>>& next,
                    std::vector<std::size_t>& source, const std::vector<Node>& nodes) {
        const std::size_t none = old.size();
        for (std::size_t i = 0; i < next.size(); ++i) {
            if (source[i] == none || inUse(*next[i])) continue;
            old[source[i]] = std::move(next[i]);
            source[i] = none;
        }
        std::size_t cursor = 0;
        for (std::size_t i = 0; i < next.size(); ++i) {
            if (next[i]) continue;
            const std::string signature = signatureOf(nodes[i]);
            while (cursor < old.size() && (!old[cursor] || old[cursor]->signature != signature || inUse(*old[cursor])))
                ++cursor;
            if (cursor == old.size()) break;
            next[i] = std::move(old[cursor]);
            next[i]->key = nodes[i].key;
            source[i] = cursor++;
        }
        bool inPlace = next.size() == old.size();
        for (std::size_t i = 0; i < next.size(); ++i) inPlace = inPlace && source[i] == i;
        return inPlace;
    }

    // True while the user is on the node: it holds the focus, an open menu, a drag or a button held
    // down (its release clicks whatever the widget then shows).
    static bool inUse(const RenderedNode& node) {
        GtkWidget* top = gtk_widget_get_toplevel(node.outer);
        GtkWidget* focus = GTK_IS_WINDOW(top) ? gtk_window_get_focus(GTK_WINDOW(top)) : nullptr;
        if (focus && (focus == node.outer || gtk_widget_is_ancestor(focus, node.outer))) return true;
        const auto busy = [](auto& self, const RenderedNode& n) -> bool {
            if (n.menuShown || n.dragging) return true;
            if (n.control && (gtk_widget_get_state_flags(n.control) & GTK_STATE_FLAG_ACTIVE) != 0) return true;
            for (const auto& child : n.children) {
                if (self(self, *child)) return true;
            }
            return n.label && self(self, *n.label);
        };
        return busy(busy, node);
    }

    // A keyed node new to the stack (a process just started) takes over the widgets of a keyed sibling of
    // the same kind that left it (a process that ended), else of a parked one: setting the new figures
    // costs a fraction of making, placing and showing a row. Never a node the user is on, so the focus or
    // an open menu stays with its own row. `from` is the old index taken, old.size() if parked.
    std::unique_ptr<RenderedNode> takeSpare(RenderedNode& parent, std::vector<std::unique_ptr<RenderedNode>>& old,
                                            const Node& node, std::size_t& from) {
        const std::string signature = signatureOf(node);
        for (std::size_t j = 0; j < old.size(); ++j) {
            if (!old[j] || old[j]->key.empty() || old[j]->signature != signature || inUse(*old[j])) continue;
            from = j;
            old[j]->key = node.key;
            return std::move(old[j]);
        }
        for (auto it = parent.parked.begin(); it != parent.parked.end(); ++it) {
            if ((*it)->signature != signature || inUse(**it)) continue;
            std::unique_ptr<RenderedNode> child = std::move(*it);
            parent.parked.erase(it);
            child->key = node.key;
            gtk_widget_show(child->outer);
            ++core_.mutations;
            return child;
        }
        return nullptr;
    }

    static constexpr std::size_t kMaxParked = 32;

    // A keyed child that left a stack stays in it, hidden, so the same key coming back (a filter
    // cleared) shows it again instead of making its widgets anew; the oldest go past the bound.
    void park(RenderedNode& parent, std::unique_ptr<RenderedNode> child) {
        gtk_widget_hide(child->outer);
        ++core_.mutations;
        parent.parked.push_back(std::move(child));
        if (parent.parked.size() > kMaxParked) {
            destroy(std::move(parent.parked.front()));
            parent.parked.erase(parent.parked.begin());
        }
    }

    std::unique_ptr<RenderedNode> unpark(RenderedNode& parent, const Node& node) {
        for (auto it = parent.parked.begin(); it != parent.parked.end(); ++it) {
            if ((*it)->key != node.key || (*it)->signature != signatureOf(node)) continue;
            std::unique_ptr<RenderedNode> child = std::move(*it);
            parent.parked.erase(it);
            gtk_widget_show(child->outer);
            ++core_.mutations;
            return child;
        }
        return nullptr;
    }

    // Kept widgets are in their old order with new ones appended; move them into place. Hidden rows
    // between them do not count, so a filter that only hides or shows rows moves none.
    void reorderBox(RenderedNode& parent, const std::vector<std::unique_ptr<RenderedNode>>& next) {
        GList* list = gtk_container_get_children(GTK_CONTAINER(parent.widget));
        std::vector<GtkWidget*> current;
        for (GList* item = list; item; item = item->next) current.push_back(GTK_WIDGET(item->data));
        g_list_free(list);
        std::size_t inOrder = 0;
        for (GtkWidget* widget : current) {
            if (inOrder < next.size() && widget == next[inOrder]->outer) ++inOrder;
        }
        if (inOrder == next.size()) return;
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

    // Each layer of an overlay is kept while it keeps its place and kind; a layer that comes or goes
    // (a status message over the content) leaves the others, and so their scroll and focus, alone.
    void reconcileOverlay(RenderedNode& parent, const std::vector<Node>& nodes, const Environment& inner) {
        while (parent.children.size() > nodes.size()) {
            destroy(std::move(parent.children.back()));
            parent.children.pop_back();
        }
        for (std::size_t i = 0; i < nodes.size(); ++i) {
            if (i < parent.children.size() && parent.children[i]->signature == signatureOf(nodes[i]) &&
                parent.children[i]->key == nodes[i].key) {
                update(*parent.children[i], nodes[i], inner);
                continue;
            }
            auto child = create(nodes[i], inner);
            if (i < parent.children.size()) {
                destroy(std::move(parent.children[i]));
                parent.children[i] = std::move(child);
            } else {
                parent.children.push_back(std::move(child));
            }
            GtkWidget* widget = parent.children[i]->outer;
            if (i == 0) {
                gtk_container_add(GTK_CONTAINER(parent.widget), widget);
            } else {
                gtk_overlay_add_overlay(GTK_OVERLAY(parent.widget), widget);
                // Layers stack in the order they were added: a new one below a kept one goes under it.
                gtk_overlay_reorder_overlay(GTK_OVERLAY(parent.widget), widget, static_cast<int>(i) - 1);
            }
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

namespace {

// The keyboard focus is shown as a solid ring in the theme's accent on every control we draw; the
// themes' own dotted line is too faint to follow while tabbing through a page. A slider draws no
// outline of its own but passes it to its trough, which it then fills whole, hiding the value: its
// ring is a border, transparent until it has the focus, so nothing moves when it comes.
constexpr const char* kFocusRingCss =
    ".corvane-view *:focus { outline-color: @theme_selected_bg_color; outline-style: solid;"
    " outline-width: 2px; outline-offset: -2px; }"
    " .corvane-view scale:focus trough, .corvane-view scale:focus trough * { outline-style: none; }"
    " .corvane-view scale { border: 2px solid transparent; }"
    " .corvane-view scale:focus { border-color: @theme_selected_bg_color; }";

void installFocusRing() {
    static bool installed = false;
    GdkScreen* screen = gdk_screen_get_default();
    if (installed || !screen) return;
    installed = true;
    GtkCssProvider* provider = gtk_css_provider_new();
    gtk_css_provider_load_from_data(provider, kFocusRingCss, -1, nullptr);
    // Above the controls' own styles, which reset the outline of plain buttons.
    gtk_style_context_add_provider_for_screen(screen, GTK_STYLE_PROVIDER(provider),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);
    g_object_unref(provider);
}

} // namespace

GtkRenderer::GtkRenderer() : core_(std::make_unique<RendererCore>()) {
    addCorvaneIconPath(gtk_icon_theme_get_default());
    installFocusRing();
}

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
    gtk_style_context_add_class(gtk_widget_get_style_context(root_->outer), "corvane-view");
    gtk_widget_set_halign(root_->outer, GTK_ALIGN_FILL);
    gtk_widget_set_valign(root_->outer, GTK_ALIGN_FILL);
    return root_->outer;
}

GtkWidget* GtkRenderer::rootWidget() const { return root_ ? root_->outer : nullptr; }

std::uint64_t GtkRenderer::mutationCount() const { return core_->mutations; }

void GtkRenderer::invalidateStyles() {
    core_->forgetColors();
    auto forget = [](auto& self, RenderedNode& node) -> void {
        // Only CSS that names a colour changes with the theme; drawings look theirs up at each draw.
        for (Slot slot : {slotWidgetCss, slotWrapperCss}) {
            if (!node.applied[slot].empty()) node.applied[slot] = "\x01";
        }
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

} // namespace corvane::ui::gtk
