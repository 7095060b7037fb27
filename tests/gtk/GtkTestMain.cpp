// GTK tests need a display: under CTest they run on Xvfb; without one they skip, saying so.

#include "gtk/GtkTest.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace {
bool ready = false;
}

namespace corvane::testing {

bool gtkReady() { return ready; }

void drainMainLoop() {
    while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
}

} // namespace corvane::testing

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ready = gtk_init_check(&argc, &argv);
    if (!ready) {
        const char* display = std::getenv("DISPLAY");
        std::fprintf(stderr, "GTK tests skipped: no display could be opened (DISPLAY=%s); run them under xvfb-run\n",
                     display ? display : "unset");
    }
    return RUN_ALL_TESTS();
}
