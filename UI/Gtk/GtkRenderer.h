#pragma once
// Renders a view tree into GTK 3 widgets and keeps them: each render reuses the widgets whose place
// (child index, or `key` among siblings) and kind are unchanged and sets only what changed, so a
// focused field keeps its cursor, a dragged slider its drag and a list its scroll position. A keyed
// list that reorders keeps its widgets in place and fills each with the node now there, except a row
// the user is on (focus, open menu, drag, a button held down), which moves with its node.

#include "UI/Toolkit/ViewNode.h"

#include <gtk/gtk.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace corvane::ui::gtk {

class RendererCore;
struct RenderedNode;

class GtkRenderer {
public:
    GtkRenderer();
    ~GtkRenderer();
    GtkRenderer(const GtkRenderer&) = delete;
    GtkRenderer& operator=(const GtkRenderer&) = delete;

    // Brings the widgets in line with `tree`; returns the root widget, the same one while the
    // root's kind holds. The renderer keeps a reference to it.
    GtkWidget* render(const Node& tree);
    GtkWidget* rootWidget() const;

    // Widget changes made so far: creations, removals, moves and each property set.
    std::uint64_t mutationCount() const;
    // Forgets the colours applied, so the next render applies them afresh (after a theme change).
    void invalidateStyles();
    // Runs after every action a control started, so the owner can render what it changed.
    void setAfterAction(std::function<void()> callback);
    // True while a pull-down's menu is on screen: focus has moved to it, not away from us.
    bool isMenuOpen() const;
    // The widget of the node at `path` (child indexes from the root); null if none. For tests.
    GtkWidget* widgetAt(const std::vector<std::size_t>& path) const;

private:
    std::unique_ptr<RendererCore> core_;
    std::unique_ptr<RenderedNode> root_;
};

} // namespace corvane::ui::gtk
