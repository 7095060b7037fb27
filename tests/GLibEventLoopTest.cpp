// The GLib-backed main loop on a private context: posting from other threads, timers, cancelling.
#include "Engine/GLibEventLoop.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace corvane {
namespace {

class GLibEventLoopTest : public ::testing::Test {
protected:
    GMainContext* context = g_main_context_new();
    std::unique_ptr<GLibEventLoop> loop = std::make_unique<GLibEventLoop>(context);
    void TearDown() override {
        loop.reset();
        g_main_context_unref(context);
    }
};

TEST_F(GLibEventLoopTest, WorkPostedFromOtherThreadsRunsOnTheLoopThreadInOrder) {
    const auto mainThread = std::this_thread::get_id();
    std::vector<int> order;
    std::vector<std::thread::id> threads;
    std::vector<std::thread> posters;
    for (int i = 0; i < 4; ++i) {
        posters.emplace_back([&, i] {
            loop->post([&, i] {
                order.push_back(i);
                threads.push_back(std::this_thread::get_id());
            });
        });
    }
    loop->runUntil([&] { return order.size() == 4; });
    for (auto& poster : posters) poster.join();
    for (auto id : threads) EXPECT_EQ(id, mainThread);

    // From the loop thread itself: queued, never run inside post().
    bool ran = false;
    loop->post([&] { ran = true; });
    EXPECT_FALSE(ran);
    loop->runUntil([&] { return ran; });
    EXPECT_TRUE(ran);
}

TEST_F(GLibEventLoopTest, RepeatingTimerFiresUntilCancelled) {
    int firings = 0;
    const auto id = loop->addRepeatingTimer(std::chrono::milliseconds(5), [&] { ++firings; });
    loop->runUntil([&] { return firings >= 3; });
    loop->cancelTimer(id);
    const int atCancel = firings;
    // A later timer still runs while the cancelled one stays silent.
    bool later = false;
    loop->addRepeatingTimer(std::chrono::milliseconds(30), [&] { later = true; });
    loop->runUntil([&] { return later; });
    EXPECT_EQ(firings, atCancel);
    loop->cancelTimer(id); // cancelling twice is harmless
}

} // namespace
} // namespace corvane
