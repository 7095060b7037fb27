#pragma once
// What the GTK benchmarks share: a display check, a drained main loop, and a window that shows a
// rendered tree for the length of a benchmark.
#include <gtk/gtk.h>

namespace corvane::bench {

inline bool displayReady() {
    static const bool ready = gtk_init_check(nullptr, nullptr);
    return ready;
}

inline void drain() {
    while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
}

struct Shown {
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    explicit Shown(GtkWidget* root) {
        gtk_container_add(GTK_CONTAINER(window), root);
        gtk_widget_show(window);
        drain();
    }
    ~Shown() { gtk_widget_destroy(window); }
    Shown(const Shown&) = delete;
    Shown& operator=(const Shown&) = delete;
};

} // namespace corvane::bench
