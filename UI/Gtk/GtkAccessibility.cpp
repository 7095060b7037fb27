// A plain GtkButton is always an unchecked push button to a screen reader; a tab bar or a row of
// choices made of them cannot say which one is current. Our button's accessible reports the state
// of the role its node gives it, and the renderer sets role, state and description from the node.

#include "UI/Gtk/GtkAccessibility.h"

#include <gtk/gtk-a11y.h>

#include <cstdint>
#include <string>
#include <vector>

namespace corvane::ui::gtk {

namespace {

struct CorvaneButton {
    GtkButton parent;
};
struct CorvaneButtonClass {
    GtkButtonClass parentClass;
};

struct CorvaneButtonAccessible {
    GtkButtonAccessible parent;
    AccessibleRole role;
    gboolean current;
};
struct CorvaneButtonAccessibleClass {
    GtkButtonAccessibleClass parentClass;
};

G_DEFINE_TYPE(CorvaneButtonAccessible, corvane_button_accessible, GTK_TYPE_BUTTON_ACCESSIBLE)

AtkStateSet* refStateSet(AtkObject* object) {
    AtkStateSet* states = ATK_OBJECT_CLASS(corvane_button_accessible_parent_class)->ref_state_set(object);
    const auto* self = reinterpret_cast<CorvaneButtonAccessible*>(object);
    switch (self->role) {
    case AccessibleRole::tab:
        atk_state_set_add_state(states, ATK_STATE_SELECTABLE);
        if (self->current) atk_state_set_add_state(states, ATK_STATE_SELECTED);
        break;
    case AccessibleRole::radio:
    case AccessibleRole::toggle:
        atk_state_set_add_state(states, ATK_STATE_CHECKABLE);
        if (self->current) atk_state_set_add_state(states, ATK_STATE_CHECKED);
        break;
    default: break;
    }
    return states;
}

void corvane_button_accessible_class_init(CorvaneButtonAccessibleClass* type) {
    ATK_OBJECT_CLASS(type)->ref_state_set = refStateSet;
}

void corvane_button_accessible_init(CorvaneButtonAccessible* self) {
    self->role = AccessibleRole::automatic;
    self->current = FALSE;
}

G_DEFINE_TYPE(CorvaneButton, corvane_button, GTK_TYPE_BUTTON)

void corvane_button_class_init(CorvaneButtonClass* type) {
    gtk_widget_class_set_accessible_type(GTK_WIDGET_CLASS(type), corvane_button_accessible_get_type());
}

void corvane_button_init(CorvaneButton*) {}

AtkRole atkRole(AccessibleRole role) {
    switch (role) {
    case AccessibleRole::tabList: return ATK_ROLE_PAGE_TAB_LIST;
    case AccessibleRole::tab: return ATK_ROLE_PAGE_TAB;
    case AccessibleRole::radio: return ATK_ROLE_RADIO_BUTTON;
    case AccessibleRole::toggle: return ATK_ROLE_TOGGLE_BUTTON;
    case AccessibleRole::notice: return ATK_ROLE_NOTIFICATION;
    case AccessibleRole::automatic: break;
    }
    return ATK_ROLE_INVALID;
}

// The widget's own role, kept the first time another is set, so a node that drops its role gets it back.
constexpr const char* kOwnRoleKey = "corvane-own-role";

void applyRole(AtkObject* accessible, AccessibleRole role) {
    gpointer own = g_object_get_data(G_OBJECT(accessible), kOwnRoleKey);
    if (role == AccessibleRole::automatic) {
        if (own) atk_object_set_role(accessible, static_cast<AtkRole>(GPOINTER_TO_INT(own)));
        return;
    }
    if (!own) g_object_set_data(G_OBJECT(accessible), kOwnRoleKey, GINT_TO_POINTER(atk_object_get_role(accessible)));
    atk_object_set_role(accessible, atkRole(role));
}

void applyState(AtkObject* accessible, AccessibleRole role, bool current) {
    if (!G_TYPE_CHECK_INSTANCE_TYPE(accessible, corvane_button_accessible_get_type())) return;
    auto* self = reinterpret_cast<CorvaneButtonAccessible*>(accessible);
    const bool wasCurrent = self->current;
    self->role = role;
    self->current = current;
    // A screen reader tells the user when the focused tab or choice becomes the current one.
    if (wasCurrent != current) {
        atk_object_notify_state_change(accessible, role == AccessibleRole::tab ? ATK_STATE_SELECTED : ATK_STATE_CHECKED,
                                       current);
    }
}

// Makes `accessible` a member of `members` (none: of no group); a relation already so is left alone.
void setMembers(AtkObject* accessible, const std::vector<AtkObject*>& members) {
    AtkRelationSet* relations = atk_object_ref_relation_set(accessible);
    AtkRelation* old = atk_relation_set_get_relation_by_type(relations, ATK_RELATION_MEMBER_OF);
    bool same = old == nullptr && members.empty();
    if (old) {
        // A member that went away has left the targets already.
        const GPtrArray* targets = atk_relation_get_target(old);
        same = targets->len == members.size();
        for (guint i = 0; same && i < targets->len; ++i) same = g_ptr_array_index(targets, i) == members[i];
    }
    if (!same) {
        if (old) atk_relation_set_remove(relations, old);
        if (!members.empty()) {
            std::vector<AtkObject*> targets = members;
            AtkRelation* group =
                atk_relation_new(targets.data(), static_cast<gint>(targets.size()), ATK_RELATION_MEMBER_OF);
            atk_relation_set_add(relations, group);
            g_object_unref(group);
        }
    }
    g_object_unref(relations);
}

} // namespace

GtkWidget* accessibleButtonNew() { return GTK_WIDGET(g_object_new(corvane_button_get_type(), nullptr)); }

void applyAccessibility(RenderedNode& node, const Node& source) {
    const Accessibility& a = source.modifiers.accessibility;
    GtkWidget* widget = node.control ? node.control : node.widget;
    RendererCore& core = *node.core;
    const std::string role = std::to_string(static_cast<int>(a.role));
    // Nothing to do for a node that never had a role of its own: most of them.
    if (a.role != AccessibleRole::automatic || node.applied[slotRole] != "\x01") {
        core.set(node, slotRole, role, [&] { applyRole(gtk_widget_get_accessible(widget), a.role); });
        core.set(node, slotState, role + (a.isCurrent ? "1" : "0"),
                 [&] { applyState(gtk_widget_get_accessible(widget), a.role, a.isCurrent); });
    }
    // Left to the toolkit (the hover help) unless the node gives one, or gave one before.
    if (!a.description.empty() || node.applied[slotDescription] != "\x01") {
        const std::string description = accessibleDescription(source);
        core.set(node, slotDescription, description,
                 [&] { atk_object_set_description(gtk_widget_get_accessible(widget), description.c_str()); });
    }
}

void applyRadioGroup(RenderedNode& stack) {
    const std::string radio = std::to_string(static_cast<int>(AccessibleRole::radio));
    std::vector<AtkObject*> group;
    group.reserve(stack.children.size());
    for (const auto& child : stack.children) {
        if (child->applied[slotRole] == radio) group.push_back(gtk_widget_get_accessible(child->control));
    }
    for (const auto& child : stack.children) {
        const std::string& role = child->applied[slotRole];
        if (role == radio) {
            setMembers(gtk_widget_get_accessible(child->control), group);
        } else if (role != "\x01") {
            // A child that was a choice and is one no longer leaves the group.
            setMembers(gtk_widget_get_accessible(child->control), {});
        }
    }
}

} // namespace corvane::ui::gtk
