/*
 * Checks the memory monitor's figures, process lists, leak alerts, write rates and purge messages,
 * mostly against fakes. Rig wires the fakes into one engine and keeps handles to them, so a test
 * changes a fake between two engine calls and compares the results. sampleProcessFootprints adds
 * to the growth histories that detectMemoryLeaks reads, so the leak tests must sample several
 * times before they ask for alerts; currentProcessFootprints lists without adding to them. The
 * last test replaces the fake process table with one that reads a real child.
 */
#include "CLI/PurgeCommand.h"
#include "Platform/linux/LinuxProcessTable.h"
#include "Platform/ProcessSnapshotCache.h"
#include "Subsystems/MemoryNANDMonitor.h"
#include "Subsystems/VMBalloonManager.h"
#include "Subsystems/ThreadScheduler.h"

#include "fakes/FakeClock.h"
#include "fakes/FakeCommandRunner.h"
#include "fakes/FakeMemoryStatistics.h"
#include "fakes/FakeProcessTable.h"
#include "fakes/FakeRegistry.h"

#include "fakes/OnlyTheseProcesses.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

using namespace corvane;
using namespace corvane::testing;

namespace {

// The 64-bit type keeps products such as 8 * 1024 * MiB from overflowing an int.
constexpr std::uint64_t MiB = 1048576;

// Nothing is pinned, stopped or duty-cycled: the scheduler answers from its own empty state.
class InertProcessControl final : public ProcessControl {
public:
    OpenedProcess open(Pid) override { return {nullptr, "no such process"}; }
    std::unique_ptr<ForegroundWait> foregroundWait() override { return nullptr; }
    bool setBackgroundPriority(Pid, bool) override { return false; }
    bool isBackgroundPriority(Pid) override { return false; }
    bool setBackgroundTaskRole(Pid) override { return false; }
    Pid ownPid() override { return ::getpid(); }
};

// The value is taken as a PropertyValue, not as a number, so a test can also build a disk whose
// write count is a string.
RegistryEntry disk(std::string name, PropertyValue written) {
    return {std::move(name), PropertyDictionary{{"Statistics", PropertyDictionary{{"Bytes (Write)", written}}}}};
}

// Members are destroyed in reverse order, so the engine goes before the scheduler and the fakes it
// was given. Tests change the fakes through these shared pointers after the engine exists.
struct Rig {
    std::shared_ptr<FakeMemoryStatistics> memory = std::make_shared<FakeMemoryStatistics>();
    std::shared_ptr<FakeProcessTable> table = std::make_shared<FakeProcessTable>();
    std::shared_ptr<FakeRegistry> registry = std::make_shared<FakeRegistry>();
    // Returns the outcome the test has set and counts the calls, so a test can tell that the
    // engine asked exactly once.
    struct ScriptedPurge final : PageCachePurge {
        PurgeOutcome outcome;
        int calls = 0;
        PurgeOutcome purge() override {
            ++calls;
            return outcome;
        }
    };
    std::shared_ptr<ScriptedPurge> purge = std::make_shared<ScriptedPurge>();
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
    ThreadSchedulerEngine scheduler{std::make_shared<InertProcessControl>()};
    std::unique_ptr<MemoryNANDMonitorEngine> engine;

    // The disk count has to be in the registry before the engine is created, because the engine
    // takes its baseline for the write rate at construction. Setting it afterwards would make the
    // first rate start from a different number.
    explicit Rig(std::optional<std::int64_t> writtenAtCreation = std::nullopt) {
        if (writtenAtCreation) setWritten({disk("disk0", *writtenAtCreation)});
        engine = std::make_unique<MemoryNANDMonitorEngine>(memory, table, registry, purge, clock, scheduler);
    }
    void setWritten(std::vector<RegistryEntry> entries) { registry->classes["IOBlockStorageDriver"] = entries; }
    // Fractions of a MiB are allowed: 10.5 becomes 11010048 bytes.
    void setFootprint(Pid pid, double mebibytes) {
        table->usages[pid].physicalFootprintBytes = static_cast<std::uint64_t>(mebibytes * MiB);
    }
    // This is a real sample, not a plain query: it takes a full walk and adds to the growth
    // histories, so calling it in the middle of a test changes later results.
    std::vector<Pid> listed(std::int64_t limit = 25) {
        std::vector<Pid> pids;
        for (const auto& record : engine->sampleProcessFootprints(limit)) pids.push_back(record.pid);
        return pids;
    }
    // The engine's order is kept, so comparing the result also checks how alerts are sorted.
    std::vector<std::pair<Pid, double>> alerts() {
        std::vector<std::pair<Pid, double>> out;
        for (const auto& alert : engine->detectMemoryLeaks()) out.emplace_back(alert.pid, alert.growthMB);
        return out;
    }
};

} // namespace

TEST(MemoryNANDMonitor, SystemMemoryFiguresFailIndependently) {
    Rig rig;
    // The five counts all differ, so two swapped fields would show up in the checks below. The
    // fake's page size is 16384 until the test changes it, so 2 active pages are 32768 bytes.
    rig.memory->counts = VMPageCounts{1, 2, 3, 4, 5};
    rig.memory->memsize = 8 * 1024 * MiB;
    rig.memory->swap = SwapUsage{2048 * MiB, 512 * MiB};
    auto all = rig.engine->sampleSystemMemory();
    EXPECT_EQ(all.freeBytes, 16384u);
    EXPECT_EQ(all.activeBytes, 2u * 16384);
    EXPECT_EQ(all.inactiveBytes, 3u * 16384);
    EXPECT_EQ(all.wiredBytes, 4u * 16384);
    EXPECT_EQ(all.compressedBytes, 5u * 16384);
    EXPECT_EQ(all.totalRAMBytes, 8192u * MiB);
    EXPECT_EQ(all.swapTotalBytes, 2048u * MiB);
    EXPECT_EQ(all.swapUsedBytes, 512u * MiB);

    // Without a page size the page counts cannot be turned into bytes and are reported as 0, but
    // the total RAM comes from another source and must remain.
    rig.memory->page.reset();
    auto noPage = rig.engine->sampleSystemMemory();
    EXPECT_EQ(noPage.activeBytes + noPage.freeBytes + noPage.compressedBytes, 0u);
    EXPECT_EQ(noPage.totalRAMBytes, 8192u * MiB);
    // The page size is back with a new value, while swap and total RAM now fail. Two active pages
    // give 8192 bytes, and only the failed figures are 0.
    rig.memory->page = 4096;
    rig.memory->swap.reset();
    rig.memory->memsize.reset();
    auto noSwap = rig.engine->sampleSystemMemory();
    EXPECT_EQ(noSwap.activeBytes, 2u * 4096);
    EXPECT_EQ(noSwap.swapTotalBytes + noSwap.swapUsedBytes + noSwap.totalRAMBytes, 0u);
}

// A process must be above 10 MiB to be listed: 10485760 bytes is out and 10485761 is in. The
// largest comes first, and equal footprints keep the order of the process table, which is why 4242
// stands before 15, 16 and 18.
TEST(MemoryNANDMonitor, FootprintThresholdNamesAndOrder) {
    Rig rig;
    rig.table->add(10, "exactly", 10485760);
    rig.table->add(11, "above", 10485761);
    rig.table->add(12, "big", 300 * MiB, 310 * MiB, 7);
    rig.table->add(13, "twin-a", 50 * MiB);
    rig.table->add(14, "twin-b", 50 * MiB);
    rig.table->add(4242, "", 20 * MiB);
    // With no readable name, the list falls back to "pid_" and the number.
    rig.table->names.erase(4242); // name unreadable
    // The length of 11 takes in the literal's terminating zero byte, which must not show up in the
    // listed name.
    rig.table->add(15, std::string("bad\xff\xfe-name", 11), 20 * MiB);
    // The explicit length keeps the zero byte inside the string. The listed name has to end there,
    // as "cut".
    rig.table->add(16, std::string("cut\0tail", 8), 20 * MiB);
    rig.table->add(18, "\xE6\x97\xA5\xE6\x9C", 20 * MiB); // cut inside its last character
    rig.table->add(17, "gone", 90 * MiB);
    rig.table->usages.erase(17); // cannot be inspected
    // Process ids 0 and -1 stand at the front of the table and must not appear in the list.
    rig.table->pids->insert(rig.table->pids->begin(), {0, -1});

    const auto records = rig.engine->sampleProcessFootprints(25);
    std::vector<std::pair<Pid, std::string>> got;
    for (const auto& r : records) got.emplace_back(r.pid, r.name);
    const std::vector<std::pair<Pid, std::string>> expected = {
        {12, "big"},
        {13, "twin-a"},
        {14, "twin-b"},
        {4242, "pid_4242"},
        {15, "bad\uFFFD\uFFFD-name"},
        {16, "cut"},
        {18, "\xE6\x97\xA5\xEF\xBF\xBD"},
        {11, "above"},
    };
    EXPECT_EQ(got, expected);
    EXPECT_EQ(records[0].residentBytes, 310u * MiB);
    EXPECT_EQ(records[0].pageins, 7u);
    EXPECT_EQ(records[0].cpuPercent, 0);
    // These flags come from the scheduler, which has nothing suspended or duty-cycled here, so all
    // of them are unset.
    EXPECT_FALSE(records[0].isBackgroundQoS || records[0].isSuspended || records[0].pwmDutyCycle);
    // The limit is applied after sorting, so it keeps the two largest rather than the first two
    // read.
    EXPECT_EQ(rig.listed(2), (std::vector<Pid>{12, 13}));
}

// The walk gives an upper bound for some processes, and the exact footprint costs a second read.
// That read is made only when the bound is above the threshold, and the exact figure then decides
// whether the process is listed.
TEST(MemoryNANDMonitor, BoundsFromTheWalkAreReadExactlyOnlyAboveTheThreshold) {
    struct Case {
        Pid pid;
        std::uint64_t bound; // what the walk found (the resident size)
        std::uint64_t exact; // the footprint itself
        bool readAgain;
        bool listed;
    };
    const Case cases[] = {
        {20, 10485760, 4 * MiB, false, false}, // a bound at the threshold cannot pass it
        {21, 64 * MiB, 8 * MiB, true, false},  // the bound passes, the footprint does not
        {22, 64 * MiB, 40 * MiB, true, true},  // listed with the exact figures
        {23, 64 * MiB, 0, true, false},        // gone before the second read
    };
    Rig rig;
    for (const Case& c : cases) {
        // The resident size is set 1 MiB above the exact footprint, so the 41 MiB expected for
        // process 22 can only come from the second read and not from its 64 MiB bound.
        rig.table->add(c.pid, "p" + std::to_string(c.pid), c.exact, c.exact + MiB, 9);
        rig.table->footprintBounds[c.pid] = c.bound;
    }
    // Process 23 keeps its bound but loses its usage record, so the second read finds nothing and
    // the process is dropped.
    rig.table->usages.erase(23);
    const auto records = rig.engine->sampleProcessFootprints(25);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].pid, 22);
    EXPECT_EQ(records[0].physicalFootprintBytes, 40 * MiB);
    EXPECT_EQ(records[0].residentBytes, 41 * MiB);
    EXPECT_EQ(records[0].pageins, 9u);
    for (const Case& c : cases) {
        const auto& reads = rig.table->usageReads;
        // Process 20 must have no second read and the other three exactly one, including the one
        // whose read fails.
        EXPECT_EQ(std::count(reads.begin(), reads.end(), c.pid), c.readAgain ? 1 : 0) << c.pid;
    }
    EXPECT_EQ(rig.table->snapshots, 1);
}

TEST(MemoryNANDMonitor, FootprintAndVMScansShareOneWalk) {
    Rig rig;
    rig.table->add(30, "qemu-system-aarch64", 900 * MiB);
    rig.table->footprintBounds[30] = 1000 * MiB;
    rig.table->add(31, "editor", 50 * MiB);
    // Both engines get the same cache around the fake table. Two separate caches would each walk
    // the table, and the count below would be 2.
    auto shared = std::make_shared<ProcessSnapshotCache>(rig.table, rig.clock);
    MemoryNANDMonitorEngine memory(rig.memory, shared, rig.registry, rig.purge, rig.clock, rig.scheduler);
    // The scheduler is a member of the rig, so the shared pointer gets a deleter that does
    // nothing. With the default one, it would be deleted here and destroyed again with the rig.
    VMBalloonManagerEngine vms(shared, std::shared_ptr<ThreadSchedulerEngine>(&rig.scheduler, [](auto*) {}));
    EXPECT_EQ(memory.sampleProcessFootprints(5).size(), 2u);
    const auto machines = vms.detectRunningVMs();
    ASSERT_EQ(machines.size(), 1u);
    EXPECT_DOUBLE_EQ(machines[0].memoryFootprintMB, 900.0); // exact, not the bound
    // The clock has not moved between the two scans, so the second one is served from the walk of
    // the first.
    EXPECT_EQ(rig.table->snapshots, 1);
    rig.clock->advance(1.0); // the next refresh walks again
    vms.detectRunningVMs();
    EXPECT_EQ(rig.table->snapshots, 2);
}

// An alert needs at least four samples, a strict rise through the kept ones and a growth of more
// than 50 MB. From 100 to 151 is 51 and counts; from 100 to 150 is exactly 50 and does not. Only
// the last ten samples are kept: in the last case 15 and 16 have dropped out, so the growth is 110
// - 20 = 90 and not 95.
TEST(MemoryNANDMonitor, LeakDetectionOverHistories) {
    struct Case {
        const char* label;
        std::vector<double> history;
        std::optional<double> growth;
    };
    const std::vector<Case> cases = {
        {"strictly rising by 51", {100, 120, 140, 151}, 51},
        {"a flat step", {100, 120, 120, 170}, std::nullopt},
        {"growth of exactly 50", {100, 120, 140, 150}, std::nullopt},
        {"three values", {100, 150, 200}, std::nullopt},
        {"a dip anywhere in the ten", {20, 30, 25, 40, 50, 60, 70, 80, 90, 100}, std::nullopt},
        {"twelve rising samples keep the last ten", {15, 16, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110}, 90},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // A new rig for each case keeps the histories of one case out of the next, which uses the
        // same process id.
        Rig rig;
        rig.table->add(7, "grower", 0);
        for (double mebibytes : c.history) {
            rig.setFootprint(7, mebibytes);
            EXPECT_TRUE(rig.engine->sampleProcessFootprints(0).empty()); // limit 0 lists nothing but records
        }
        const auto alerts = rig.alerts();
        if (c.growth) {
            ASSERT_EQ(alerts.size(), 1u);
            EXPECT_EQ(alerts[0].first, 7);
            EXPECT_DOUBLE_EQ(alerts[0].second, *c.growth);
        } else {
            EXPECT_TRUE(alerts.empty());
        }
    }
}

TEST(MemoryNANDMonitor, HistoriesFollowTheListing) {
    Rig rig;
    rig.table->add(1, "slow", 0);
    rig.table->add(2, "fast", 0);
    rig.table->add(3, "leaves", 0);
    for (int i = 0; i < 4; ++i) {
        rig.setFootprint(1, 100 + 20 * i);
        rig.setFootprint(2, 100 + 40 * i);
        rig.setFootprint(3, 100 + 40 * i);
        rig.engine->sampleProcessFootprints(25);
    }
    // Over four samples process 1 goes from 100 to 160 and the others from 100 to 220. The largest
    // growth comes first, and the tie at 120 is listed with 2 before 3.
    EXPECT_EQ(rig.alerts(), (std::vector<std::pair<Pid, double>>{{2, 120}, {3, 120}, {1, 60}}));

    rig.setFootprint(1, 5);                   // below the threshold: keeps its old history
    rig.table->pids = std::vector<Pid>{1, 2}; // 3 exited
    rig.engine->sampleProcessFootprints(25);
    EXPECT_EQ(rig.alerts(), (std::vector<std::pair<Pid, double>>{{1, 60}}))
        << "2 stopped rising (same value again), 3 is gone";

    rig.table->pids.reset(); // a failed listing changes nothing
    EXPECT_TRUE(rig.engine->sampleProcessFootprints(25).empty());
    EXPECT_EQ(rig.alerts().size(), 1u);
    rig.table->pids = std::vector<Pid>{}; // an empty one clears every history
    rig.engine->sampleProcessFootprints(25);
    EXPECT_TRUE(rig.alerts().empty());
}

// The live list is read every few seconds; only the leak scan's samples count as growth.
TEST(MemoryNANDMonitor, TheCurrentListLeavesTheGrowthHistoriesAlone) {
    Rig rig;
    rig.table->add(7, "grower", 0);
    rig.table->add(8, "ends", 0);
    // Growing from 100 to 300 in six strict steps would be more than enough for an alert if these
    // reads were recorded.
    for (int i = 0; i < 6; ++i) {
        rig.setFootprint(7, 100 + 40 * i);
        rig.setFootprint(8, 100 + 40 * i);
        const auto listed = rig.engine->currentProcessFootprints(25);
        ASSERT_EQ(listed.size(), 2u);
        EXPECT_EQ(listed[0].physicalFootprintBytes, static_cast<std::uint64_t>(100 + 40 * i) * MiB);
    }
    EXPECT_TRUE(rig.alerts().empty()) << "six rising reads of the current list are no leak";

    // The full scans see 7 and 8 rise from 500 to 620, a growth of 120. If the low readings of 7
    // in between were recorded, its history would no longer rise and only 8 would be left.
    for (int i = 0; i < 4; ++i) {
        rig.setFootprint(7, 500 + 40 * i);
        rig.setFootprint(8, 500 + 40 * i);
        rig.engine->sampleProcessFootprints(25);
        rig.setFootprint(7, 10 + i * 0.5); // a dip between scans, seen only by the current list
        rig.engine->currentProcessFootprints(25);
    }
    EXPECT_EQ(rig.alerts(), (std::vector<std::pair<Pid, double>>{{7, 120}, {8, 120}}));
    rig.table->pids = std::vector<Pid>{7}; // 8 exited: the current list forgets it too
    rig.engine->currentProcessFootprints(25);
    EXPECT_EQ(rig.alerts(), (std::vector<std::pair<Pid, double>>{{7, 120}}));
}

// Between full walks the renewal reads only what may be on the list: processes above the threshold at
// the last walk, processes new since the walk before it (still filling their memory, perhaps) and new
// ones; a small old one that grows is found by the next full walk.
TEST(MemoryNANDMonitor, TheCurrentListReadsOnlyProcessesThatMayBeOnIt) {
    // Process 40 is well above the threshold, 41 and 42 are below it, and 43 can never be read.
    // Each list of ids in partialWalks is one renewal, so the test sees which processes were read
    // as well as what was listed.
    Rig rig;
    rig.table->add(40, "big", 300 * MiB);
    rig.table->add(41, "small", 2 * MiB);
    rig.table->add(42, "grows-later", 4 * MiB);
    rig.table->add(43, "unreadable", 0);
    rig.table->usages.erase(43);
    const auto walkedFirst = rig.engine->currentProcessFootprints(25);
    ASSERT_EQ(rig.table->partialWalks.size(), 1u);
    EXPECT_EQ(rig.table->partialWalks[0], (std::vector<Pid>{40, 41, 42, 43})) << "before any full walk, all";
    ASSERT_EQ(walkedFirst.size(), 1u);
    // This is the first full walk. Nothing came before it, so the small processes still count as
    // new and the next renewal reads them again.
    rig.engine->sampleProcessFootprints(25);
    rig.engine->currentProcessFootprints(25);
    EXPECT_EQ(rig.table->partialWalks.back(), (std::vector<Pid>{40, 41, 42, 43})) << "new at the only walk";
    rig.setFootprint(41, 200);
    EXPECT_EQ(rig.engine->currentProcessFootprints(25).size(), 2u) << "a young process grows into the list";
    // Process 41 has to be small again before the second full walk, or that walk would keep it
    // among the large ones.
    rig.setFootprint(41, 2);

    // After this second walk, 41 and 42 are both small and old, and 43 is old and still
    // unreadable. From now on the renewal leaves all three out.
    rig.engine->sampleProcessFootprints(25);
    rig.setFootprint(40, 320);
    rig.table->add(44, "new", 1 * MiB);
    rig.table->add(45, "new-big", 200 * MiB);
    auto renewed = rig.engine->currentProcessFootprints(25);
    EXPECT_EQ(rig.table->partialWalks.back(), (std::vector<Pid>{40, 44, 45}));
    ASSERT_EQ(renewed.size(), 2u);
    EXPECT_EQ(renewed[0].pid, 40);
    EXPECT_EQ(renewed[0].physicalFootprintBytes, 320 * MiB) << "a listed process's growth is followed";
    EXPECT_EQ(renewed[1].pid, 45) << "a new process is listed at once";

    rig.setFootprint(42, 500);
    EXPECT_EQ(rig.engine->currentProcessFootprints(25).size(), 2u) << "a small old process is not read again";
    // Only the two full samples have walked the whole table; the renewals in between must not add
    // to this count.
    EXPECT_EQ(rig.table->snapshots, 2);
    // This call is the third full walk. It reads process 42 at 500 MiB and puts it first, before
    // 40 at 320 and 45 at 200.
    EXPECT_EQ(rig.listed(), (std::vector<Pid>{42, 40, 45})) << "the full walk finds it";
    rig.engine->currentProcessFootprints(25);
    EXPECT_EQ(rig.table->partialWalks.back(), (std::vector<Pid>{40, 42, 44, 45})) << "44 is new at that walk";

    // A pid that left the listing is forgotten as small: when it comes back it is another process.
    rig.table->pids = std::vector<Pid>{40, 42, 45};
    // This renewal has to run while 41 is missing from the table, since that is when its old entry
    // is forgotten. Without it, the process added next under the same id would still count as
    // small and old and would not be read.
    rig.engine->currentProcessFootprints(25);
    rig.table->add(41, "reused", 90 * MiB);
    renewed = rig.engine->currentProcessFootprints(25);
    EXPECT_EQ(rig.table->partialWalks.back(), (std::vector<Pid>{40, 42, 45, 41}));
    // All four are now above the threshold: 42, 40, 45 and the new 41 at 90 MiB.
    EXPECT_EQ(renewed.size(), 4u);
}

// The rate is the growth since the last baseline divided by the time passed, which counts as at
// least half a second. From 1000 to 1600 in 2 s is 300 per second, and 100 bytes in 0.1 s is 100 /
// 0.5 = 200. A failed match leaves a baseline of 0, so the next 5000 bytes all count. A drop to
// 400 gives a rate of 0 and a new baseline, so 900 one second later is 500.
TEST(MemoryNANDMonitor, WriteRate) {
    struct Step {
        double seconds;                      // since the previous sample
        std::optional<std::int64_t> written; // none: the match fails
        std::uint64_t total;
        double rate;
    };
    struct Case {
        const char* label;
        std::vector<Step> steps;
    };
    const std::vector<Case> cases = {
        {"first sample measures from creation", {{2, 1000 + 600, 1600, 300}}},
        {"0.1 s apart divides by 0.5 s", {{0.1, 1000 + 100, 1100, 200}}},
        {"a failed match is 0 and the next reports everything", {{1, std::nullopt, 0, 0}, {1, 5000, 5000, 5000}}},
        {"lower than the baseline resets it", {{1, 400, 400, 0}, {1, 900, 900, 500}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // The engine starts with a baseline of 1000 bytes, from which the first step of each case
        // is measured.
        Rig rig(1000);
        for (const auto& step : c.steps) {
            // With no entries for the driver class the registry match fails, which is how a step
            // without a count is played.
            if (step.written)
                rig.setWritten({disk("disk0", *step.written)});
            else
                rig.registry->classes.clear();
            rig.clock->advance(step.seconds);
            const auto wear = rig.engine->sampleNANDWear();
            EXPECT_EQ(wear.cumulativeBytesWritten, step.total);
            EXPECT_DOUBLE_EQ(wear.writeRateBytesPerSec, step.rate);
        }
    }
}

// Only disk0 and disk1 count, 1000 + 234 = 1234. A string, a negative number, unreadable
// properties and missing statistics are each skipped without spoiling the sum.
TEST(MemoryNANDMonitor, WritesSumEveryDriverWithAnIntegerCount) {
    Rig rig;
    RegistryEntry unreadable{"disk3", std::nullopt};
    RegistryEntry noStatistics{"disk4", PropertyDictionary{{"Other", 1}}};
    rig.setWritten(
        {disk("disk0", 1000), disk("disk1", 234), disk("disk2", "5000"), disk("disk5", -7), unreadable, noStatistics});
    EXPECT_EQ(rig.engine->sampleNANDWear().cumulativeBytesWritten, 1234u);
}

TEST(MemoryNANDMonitor, PurgeSaysWhatItFreedOrWhyItFailed) {
    struct Case {
        const char* what;
        PurgeOutcome outcome;
        bool success;
        const char* line;
    };
    // The freed amount is the difference in cache size, 2900 - 170 = 2730 MB. If the cache has
    // grown, the unsigned subtraction would wrap around, so the expected text is 0 MB and the
    // purge still counts as a success.
    const Case cases[] = {
        {"freed", {"", 2900 * MiB, 170 * MiB}, true, "Done. Freed 2730 MB of page cache (cached 2900 MB -> 170 MB).\n"},
        {"the cache grew meanwhile",
         {"", 100 * MiB, 120 * MiB},
         true,
         "Done. Freed 0 MB of page cache (cached 100 MB -> 120 MB).\n"},
        {"refused",
         {"cannot write /proc/sys/vm/drop_caches: Read-only file system", 5 * MiB, 5 * MiB},
         false,
         "Purge failed: cannot write /proc/sys/vm/drop_caches: Read-only file system.\n"},
    };
    for (const Case& c : cases) {
        Rig rig;
        rig.purge->outcome = c.outcome;
        const auto result = rig.engine->purgeInactiveRAM();
        EXPECT_EQ(rig.purge->calls, 1) << c.what;
        EXPECT_EQ(result.success, c.success) << c.what;
        std::ostringstream out;
        printPurgeOutcome(result, out);
        EXPECT_EQ(out.str(), c.line) << c.what;
    }
    // An engine without a purge source must report this as a failure with its own message instead
    // of using the null pointer.
    Rig none;
    MemoryNANDMonitorEngine without(none.memory, none.table, none.registry, nullptr, none.clock, none.scheduler);
    EXPECT_EQ(without.purgeInactiveRAM().message, "Purge failed: this system offers no way to purge memory caches.");
}

namespace {

// A child the test starts; killed and reaped whatever the test's outcome.
struct Child {
    // Stays -1 unless the child was started. The destructor relies on this, because kill with -1
    // would signal every process the test may signal.
    pid_t pid = -1;
    int toChild = -1;
    int fromChild = -1;
    // The arguments are taken by value because posix_spawn wants pointers to writable characters,
    // and these point into the strings of this copy. If either pipe fails, the constructor returns
    // early with pid still -1, so callers must check pid before using the child.
    explicit Child(std::vector<std::string> argv) {
        int in[2], out[2];
        // Close-on-exec keeps the test's own pipe ends out of the child. The two ends the child
        // needs are duplicated onto its standard input and output, and the duplicates do not carry
        // the flag.
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        // On failure the value posix_spawn leaves in pid is not specified, so it is set back to -1
        // for the destructor.
        if (::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        // Only the test's ends are kept. With the child's output end closed on this side, a read
        // ends when the child exits instead of blocking forever.
        toChild = in[1];
        fromChild = out[0];
    }
    // Reads one byte at a time, so nothing after the line feed is consumed. It blocks until a line
    // feed or the end of the output, and in the second case returns what has arrived so far.
    std::string readLine() const {
        std::string line;
        char c;
        while (::read(fromChild, &c, 1) == 1 && c != '\n') line += c;
        return line;
    }
    // The child is killed before the wait, so the wait does not depend on the child ending by
    // itself, and the wait reaps it so that no zombie is left.
    ~Child() {
        if (toChild >= 0) ::close(toChild);
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            int status = 0;
            ::waitpid(pid, &status, 0);
        }
        if (fromChild >= 0) ::close(fromChild);
    }
};

} // namespace

TEST(MemoryNANDMonitor, ChildHoldingTwoHundredMiBIsListedFirst) {
    Child child({std::string(CORVANE_TEST_HELPER_DIR) + "/touch_memory", "200"});
    ASSERT_GT(child.pid, 0);
    // Waiting for this line keeps the sample from being taken while the child is still starting
    // up.
    ASSERT_EQ(child.readLine(), "ready");
    // The table covers only the child and the test process, so other programs on the machine
    // cannot take the first place in the list.
    auto table = std::make_shared<corvane::testing::OnlyTheseProcesses>(std::vector<Pid>{child.pid, ::getpid()});
    ThreadSchedulerEngine scheduler(std::make_shared<InertProcessControl>());
    MemoryNANDMonitorEngine engine(std::make_shared<FakeMemoryStatistics>(), table, std::make_shared<FakeRegistry>(),
                                   nullptr, std::make_shared<FakeClock>(), scheduler);
    const auto records = engine.sampleProcessFootprints(5);
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records[0].pid, child.pid);
    EXPECT_EQ(records[0].name, "touch_memory");
    // The lower bound is the 200 MiB passed to the helper, and the upper one leaves 16 MiB for
    // everything else in its process.
    EXPECT_GE(records[0].physicalFootprintBytes, 200 * MiB);
    EXPECT_LE(records[0].physicalFootprintBytes, 216 * MiB); // the runtime and, under a sanitizer, its own memory
    EXPECT_GE(records[0].residentBytes, 200 * MiB);
}
