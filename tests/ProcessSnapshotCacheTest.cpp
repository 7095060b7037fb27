#include "Platform/ProcessSnapshotCache.h"

#include "fakes/FakeClock.h"
#include "fakes/FakeProcessTable.h"

#include <gtest/gtest.h>

using namespace corvane;
using namespace corvane::testing;

TEST(ProcessSnapshotCache, OneWalkServesEveryCallerWithinItsAge) {
    struct Step {
        double advanceSeconds; // before the call
        bool listingFails;
        bool walks; // a new walk of the table
        bool empty; // the caller gets no snapshot
    };
    const Step steps[] = {
        {0, false, true, false},     // first call walks
        {0.2, false, false, false},  // the footprint scan's walk serves the VM scan
        {0.3, false, false, false},  // exactly the maximum age still serves
        {0.001, false, true, false}, // older: a new walk
        {-5, false, true, false},    // the clock set back: a new walk, never a stale one
        {1, true, true, true},       // a failed walk is handed on ...
        {0, false, true, false},     // ... and not kept
    };
    auto table = std::make_shared<FakeProcessTable>();
    table->add(7, "worker", 20u << 20);
    auto clock = std::make_shared<FakeClock>();
    ProcessSnapshotCache cache(table, clock, std::chrono::milliseconds(500));
    std::shared_ptr<const ProcessSnapshot> previous;
    int index = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(index++);
        clock->advance(step.advanceSeconds);
        if (step.listingFails) {
            table->pids.reset();
        } else if (!table->pids) {
            table->add(7, "worker", 20u << 20);
        }
        const int before = table->snapshots;
        const auto taken = cache.snapshot();
        EXPECT_EQ(table->snapshots - before, step.walks ? 1 : 0);
        EXPECT_EQ(taken == nullptr, step.empty);
        if (taken && previous) {
            EXPECT_EQ(taken == previous, !step.walks);
        }
        if (taken) {
            ASSERT_EQ(taken->size(), 1u);
            EXPECT_EQ(taken->front().name, "worker");
            previous = taken;
        }
    }
}

TEST(ProcessSnapshotCache, SingleReadsGoToTheTable) {
    auto table = std::make_shared<FakeProcessTable>();
    table->add(7, "worker", 20u << 20, 30u << 20, 4);
    ProcessSnapshotCache cache(table, std::make_shared<FakeClock>());
    EXPECT_EQ(cache.listPids(), (std::vector<Pid>{7}));
    EXPECT_EQ(cache.processName(7), "worker");
    ASSERT_TRUE(cache.processUsage(7));
    EXPECT_EQ(cache.processUsage(7)->pageins, 4u);
    EXPECT_FALSE(cache.processUsage(8));
    EXPECT_EQ(table->snapshots, 0);

    ProcessSnapshotCache empty(nullptr, std::make_shared<FakeClock>());
    EXPECT_FALSE(empty.snapshot());
    EXPECT_FALSE(empty.listPids());
}
