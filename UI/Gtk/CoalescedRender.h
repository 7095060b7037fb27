#pragma once
// Many requests, one run: the work runs once on the next main-loop pass however often it was asked
// for, just before GTK lays out and draws that pass's frame.

#include <glib.h>

#include <functional>

namespace corvane::ui::gtk {

class CoalescedRender {
public:
    explicit CoalescedRender(std::function<void()> work);
    ~CoalescedRender();
    CoalescedRender(const CoalescedRender&) = delete;
    CoalescedRender& operator=(const CoalescedRender&) = delete;

    void request();
    void cancel();
    bool isPending() const { return source_ != 0; }

private:
    static gboolean run(gpointer self);

    std::function<void()> work_;
    guint source_ = 0;
};

} // namespace corvane::ui::gtk
