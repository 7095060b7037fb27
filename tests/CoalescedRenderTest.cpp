// Render requests made in one main-loop pass run the work once, on the next pass.
#include "UI/Gtk/CoalescedRender.h"

#include <gtest/gtest.h>

namespace corvane::ui::gtk {
namespace {

// Dispatches ready sources without blocking until a pass finds nothing to do, so work that
// requests itself again also runs before this returns.
void drain() {
    while (g_main_context_iteration(nullptr, FALSE)) {}
}

TEST(CoalescedRenderTest, ManyRequestsInOnePassRunOnceAndOnlyWhenTheLoopTurns) {
    int runs = 0;
    CoalescedRender render([&] { ++runs; });
    for (int i = 0; i < 50; ++i) render.request();
    EXPECT_EQ(runs, 0);
    EXPECT_TRUE(render.isPending());
    drain();
    EXPECT_EQ(runs, 1);
    EXPECT_FALSE(render.isPending());

    render.request();
    drain();
    EXPECT_EQ(runs, 2);
}

TEST(CoalescedRenderTest, ARequestMadeByTheWorkRunsOnTheNextPass) {
    int runs = 0;
    // The work reaches its own object through this pointer, which must be set before the first
    // request.
    CoalescedRender* self = nullptr;
    CoalescedRender render([&] {
        if (++runs == 1) self->request();
    });
    self = &render;
    render.request();
    // A single pass instead of drain(), which would also run the repeated request and leave runs
    // at 2 here.
    g_main_context_iteration(nullptr, FALSE);
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(render.isPending());
    drain();
    EXPECT_EQ(runs, 2);
}

TEST(CoalescedRenderTest, CancelledAndDestroyedRequestsNeverRun) {
    int runs = 0;
    {
        CoalescedRender render([&] { ++runs; });
        render.request();
        render.cancel();
        drain();
        // Left pending so that the end of the scope destroys the object with a request
        // outstanding.
        render.request();
    }
    drain();
    EXPECT_EQ(runs, 0);
}

} // namespace
} // namespace corvane::ui::gtk
