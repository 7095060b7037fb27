// What the engine offers the tab views: the status line's time and the hand-over of background
// results to the main thread.
#include "fakes/EngineOnFakes.h"

#include <gmock/gmock.h>

#include <thread>

namespace corvane {
namespace {

using testing::EngineOnFakes;

class EngineViewSupportTest : public EngineOnFakes {};

TEST_F(EngineViewSupportTest, StatusLineCarriesTheTimeOfItsLastWrite) {
    start();
    // The start-up text was never written by anything.
    EXPECT_FALSE(engine->statusMessageTime().has_value());

    // The clock is read on both sides of the write, so the stored time can be checked against the
    // range from before to after without a fake clock.
    const auto before = std::chrono::steady_clock::now();
    std::optional<std::chrono::steady_clock::time_point> seenByObserver;
    // Reading the time inside the notification shows it was already stored when the observer ran;
    // a later store would leave seenByObserver empty or different.
    engine->subscribe([&](EngineProperty property) {
        if (property == EngineProperty::statusMessage) seenByObserver = engine->statusMessageTime();
    });
    engine->setStatusMessage("first");
    const auto after = std::chrono::steady_clock::now();
    ASSERT_TRUE(engine->statusMessageTime().has_value());
    EXPECT_GE(*engine->statusMessageTime(), before);
    EXPECT_LE(*engine->statusMessageTime(), after);
    EXPECT_EQ(seenByObserver, engine->statusMessageTime());

    // Copied before the second write replaces it. Equality is allowed because two quick writes may
    // get the same clock reading.
    const auto firstTime = *engine->statusMessageTime();
    engine->setStatusMessage("second");
    EXPECT_GE(*engine->statusMessageTime(), firstTime);
    EXPECT_EQ(engine->statusMessage(), "second");
}

TEST_F(EngineViewSupportTest, PostedWorkRunsOnTheMainThreadWhenTheLoopGetsToIt) {
    start();
    auto post = engine->mainThreadPoster();
    std::thread::id ranOn;
    int runs = 0;
    std::thread background([&] {
        post([&](CorvaneEngine& onMain) {
            ranOn = std::this_thread::get_id();
            ++runs;
            onMain.setStatusMessage("from the background");
        });
    });
    // Joining first means the work is certainly queued and the background thread is done, so a
    // count of zero shows that posting did not execute it.
    background.join();
    EXPECT_EQ(runs, 0);
    EXPECT_EQ(engine->statusMessage(), "Ready");
    loop->runPending();
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(ranOn, loop->mainThread);
    EXPECT_EQ(engine->statusMessage(), "from the background");
}

TEST_F(EngineViewSupportTest, WorkPostedForAnEngineThatIsGoneNeverRuns) {
    start();
    auto post = engine->mainThreadPoster();
    int runs = 0;
    post([&](CorvaneEngine&) { ++runs; });
    // Two cases follow: work queued while the engine lived, and work posted through a poster that
    // outlived it.
    engine.reset();
    loop->runPending();
    post([&](CorvaneEngine&) { ++runs; });
    loop->runPending();
    EXPECT_EQ(runs, 0);
}

} // namespace
} // namespace corvane
