#include "UI/Gtk/CoalescedRender.h"

#include <gdk/gdk.h>

namespace corvane::ui::gtk {

CoalescedRender::CoalescedRender(std::function<void()> work) : work_(std::move(work)) {}

CoalescedRender::~CoalescedRender() { cancel(); }

void CoalescedRender::request() {
    if (source_ != 0) return;
    // Ahead of GDK's redraw, so the new widgets are laid out and drawn in the same pass.
    source_ = g_idle_add_full(GDK_PRIORITY_REDRAW - 10, &CoalescedRender::run, this, nullptr);
}

void CoalescedRender::cancel() {
    if (source_ == 0) return;
    g_source_remove(source_);
    source_ = 0;
}

gboolean CoalescedRender::run(gpointer self) {
    auto* render = static_cast<CoalescedRender*>(self);
    render->source_ = 0;
    render->work_();
    return G_SOURCE_REMOVE;
}

} // namespace corvane::ui::gtk
