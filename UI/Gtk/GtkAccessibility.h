#pragma once
// What assistive technology reads of a node beyond its name: the role it plays, whether it is the
// current one, and its description. Internal to the renderer's files.

#include "UI/Gtk/RenderedNode.h"

#include <gtk/gtk.h>

namespace corvane::ui::gtk {

// A button whose accessible can report the state its role shows: a tab selected, a choice or an
// on/off button checked. Otherwise a plain GtkButton.
GtkWidget* accessibleButtonNew();

// Gives the node's control the role, current state and description of `source`.
void applyAccessibility(RenderedNode& node, const Node& source);

// Makes the radio buttons among a stack's children members of one group, so a screen reader can say
// which of how many choices is the focused one. Run after the children are in place.
void applyRadioGroup(RenderedNode& stack);

} // namespace corvane::ui::gtk
