/*
 * Checks how the engine turns IOReport channels, CPU ticks and a clock moved by hand into
 * milliwatts for each block. Rig joins the fakes to one engine; a test changes a fake, moves the
 * clock and samples, so the elapsed time is known. A measured figure is a counter difference in
 * millijoules over the seconds between samples. Where a block has no usable measurement, a model
 * fills it in from core residencies, or from CPU ticks when those cannot be read. Creating an
 * engine already takes a sample, so what the fakes hold at that moment is the baseline of the
 * first call.
 */
#include "Subsystems/SoCPowerTelemetry.h"

#include "fakes/FakeClock.h"
#include "fakes/FakeIOReport.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace corvane;
using namespace corvane::testing;

namespace {

// Returns what the test has stored at the time of the call, so ticks can be changed after the
// engine has been built.
class FakeTicks final : public CpuTickSource {
public:
    std::optional<std::vector<ProcessorTicks>> ticks; // none: the kernel call fails
    std::optional<std::vector<ProcessorTicks>> processorTicks() override { return ticks; }
};

// Milliwatts for each block. The short member names also serve as pointers to members, so a table
// can pick the one block it expects to change.
struct Expected {
    double e, p, gpu, ane, dram;
};

void expectSample(const ClusterPowerSample& s, const Expected& x) {
    EXPECT_DOUBLE_EQ(s.ecpuMilliwatts, x.e);
    EXPECT_DOUBLE_EQ(s.pcpuMilliwatts, x.p);
    EXPECT_DOUBLE_EQ(s.gpuMilliwatts, x.gpu);
    EXPECT_DOUBLE_EQ(s.aneMilliwatts, x.ane);
    EXPECT_DOUBLE_EQ(s.dramMilliwatts, x.dram);
}

// A channel with residencies only and no counter. IDLE stands at index 0, and the two numbers are
// weights: 25 idle and 75 active mean a load of 0.75.
FakeChannel core(const std::string& name, std::uint64_t idle, std::uint64_t active) {
    return {name, std::nullopt, {{"IDLE", idle}, {"ACTIVE", active}}};
}

FakeChannel energy(const std::string& name, std::uint64_t counter) { return {name, counter, {}}; }

// The fakes are shared with the engine, so a test can alter them between samples. The engine is
// declared after the stream it holds a pointer to, and is therefore destroyed before it.
struct Rig {
    std::shared_ptr<FakeIOReport> report = std::make_shared<FakeIOReport>();
    std::shared_ptr<FakeTicks> ticks = std::make_shared<FakeTicks>();
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
    std::ostringstream diagnostics;
    std::unique_ptr<SoCPowerTelemetryEngine> engine;

    // Energy only by default: the model falls to the tick counters, which fail (load 0.05).
    explicit Rig(bool withCpuStats = false, bool withLibrary = true) {
        // Set before the engine is built, because creation already reads the report.
        report->groupMissing[FakeIOReport::kCpuStats] = !withCpuStats;
        make(withLibrary ? std::optional(FakeIOReport::library(report)) : std::nullopt);
    }
    // Replaces the engine with one that has recorded nothing yet. A test that needs other fakes at
    // creation sets them first and then calls this again.
    void make(std::optional<IOReportLibrary> library) {
        engine = std::make_unique<SoCPowerTelemetryEngine>(std::move(library), ticks, clock, &diagnostics);
    }
    void setEnergy(std::vector<FakeChannel> channels) { report->deltaChannels[FakeIOReport::kEnergy] = channels; }
    void setCpu(std::vector<FakeChannel> channels) { report->deltaChannels[FakeIOReport::kCpuStats] = channels; }
    // Moves the clock before sampling, so the measured interval is the given number of seconds
    // since the last stored sample. A negative value steps the clock back.
    ClusterPowerSample after(double seconds) {
        clock->advance(seconds);
        return engine->sampleClusterPower();
    }
};

// The model's result for a load of 0.05. Tests with energy channels use it to tell a modelled
// block from a measured one.
constexpr Expected kTickModelAtDefaultLoad{180, 655, 150, 15, 135};

} // namespace

TEST(SoCPowerTelemetry, ModelledTiers) {
    struct Case {
        const char* label;
        std::function<void(Rig&)> setup;
        Expected expected;
    };
    const std::vector<Case> cases = {
        {"library absent, tick call failed", [](Rig& r) { r.make(std::nullopt); }, kTickModelAtDefaultLoad},
        {"ticks: loads 0.5 and an all-zero cpu, averaged over both",
         [](Rig& r) {
             // The first CPU is busy for 50 of 100 ticks and the second has no ticks, which counts
             // as load 0. The average is (0.5 + 0) / 2 = 0.25, and E becomes 1200 × 0.25 + 120 =
             // 420; the default load gives 1200 × 0.05 + 120 = 180 by the same line.
             r.ticks->ticks = std::vector<ProcessorTicks>{{30, 10, 50, 10}, {0, 0, 0, 0}};
             r.make(std::nullopt);
         },
         {420, 2555, 390, 15, 235}},
        {"residencies without a per-core channel",
         [](Rig& r) {
             r.report->groupMissing[FakeIOReport::kCpuStats] = false;
             // Only cluster channels are present, and the model does not count them. It stays on
             // the residency formula with the default load of 0.05: P = 12500 × 0.05 + 120 = 745,
             // not the 12620 of a busy core.
             r.setCpu({core("ECPU", 0, 100), core("PCPU", 0, 100)});
             r.make(FakeIOReport::library(r.report));
         },
         {170, 745, 120, 12.5, 145}},
        {"every per-core channel fully busy",
         [](Rig& r) {
             r.report->groupMissing[FakeIOReport::kCpuStats] = false;
             // The idle PCPU entry is the cluster channel. If it counted as a core, the P load
             // would drop below 1 and the result below 12500 + 120 = 12620.
             r.setCpu({core("ECPU0", 0, 10), core("ECPU1", 0, 7), core("PCPU0", 0, 3), core("PCPU", 9, 0)});
             r.make(FakeIOReport::library(r.report));
         },
         {1690, 12620, 880, 60, 1000}},
        {"a failed CPU-statistics delta falls to the ticks",
         [](Rig& r) {
             r.report->groupMissing[FakeIOReport::kCpuStats] = false;
             // ECPU0 is fully busy, so E would be 1690 if these residencies were used. Getting 180
             // shows that the ticks were used instead.
             r.setCpu({core("ECPU0", 0, 10)});
             r.make(FakeIOReport::library(r.report));
             r.report->deltasFail = true;
         },
         kTickModelAtDefaultLoad},
        {"a state entry point missing falls to the ticks",
         [](Rig& r) {
             r.report->groupMissing[FakeIOReport::kCpuStats] = false;
             r.setCpu({core("ECPU0", 0, 10)});
             auto library = FakeIOReport::library(r.report);
             // One missing entry point is enough to give up the residencies, although the channels
             // themselves are there.
             library.stateGetNameForIndex = nullptr;
             r.make(std::move(library));
         },
         kTickModelAtDefaultLoad},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Rig rig;
        c.setup(rig);
        expectSample(rig.after(1), c.expected);
    }
}

TEST(SoCPowerTelemetry, ReportsAMissingLibraryOnceAtCreation) {
    // The engine is built once without a library and sampled twice, so a message printed for each
    // sample would show up as a repeated line.
    Rig absent(false, false);
    absent.after(1);
    absent.after(1);
    EXPECT_EQ(absent.diagnostics.str(), "[SoCPowerTelemetry] Unable to dlopen libIOReport.dylib\n");
    Rig present;
    present.after(1);
    EXPECT_EQ(present.diagnostics.str(), "");
}

TEST(SoCPowerTelemetry, StateRulesOfTheModel) {
    // E = 1600 × active + 90 for one E core; ECPU alone is the cluster channel and does not count.
    struct Case {
        const char* label;
        std::vector<FakeState> states;
        double e;
    };
    // A core that is skipped leaves no E core to average, so the default load of 0.05 applies:
    // 1600 × 0.05 + 90 = 170. An idle core that was counted would give 90.
    const std::vector<Case> cases = {
        {"upper-case IDLE", {{"IDLE", 25}, {"ACTIVE", 75}}, 1600 * 0.75 + 90},
        {"lower-case idle counts too", {{"c-idle", 50}, {"RUN", 50}}, 1600 * 0.5 + 90},
        {"upper-casing is Unicode: dotless i",
         {{"\xC4\xB1"
           "dle",
           50},
          {"RUN", 50}},
         1600 * 0.5 + 90},
        {"V0 at index 0 is idle", {{"V0", 30}, {"V1", 70}}, 1600 * 0.7 + 90},
        {"V0 elsewhere is not", {{"V1", 70}, {"V0", 30}}, 1600 + 90},
        {"unnamed states are active", {{std::nullopt, 40}, {"IDLE", 60}}, 1600 * 0.4 + 90},
        {"zero total skips the core", {{"IDLE", 0}, {"ACTIVE", 0}}, 170},
        {"no states skips the core", {}, 170},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Rig rig(true);
        // The cluster channel is fully idle on purpose. Counted as a second core, it would halve
        // the load: 0.75 would become 0.375 and E would be 690 instead of 1290.
        rig.setCpu({{"ECPU3", std::nullopt, c.states}, core("ECPU", 100, 0)});
        EXPECT_DOUBLE_EQ(rig.after(1).ecpuMilliwatts, c.e);
    }
}

TEST(SoCPowerTelemetry, MeasuredValuesPassWindowsThenClamps) {
    struct Case {
        const char* channel;
        double rate; // milliwatts over the 2 s between the two calls
        double Expected::*block;
        double expected;
    };
    // A rate outside its block's window is dropped and the modelled value stands: ECPU at 50 gives
    // 180, while 50.5 passes. A rate inside the window can still be cut by the clamp: ANE at 9000
    // is accepted but reported as 8000. Channel names must match exactly, so ECPU0 and ecpu
    // measure nothing.
    const std::vector<Case> cases = {
        {"ECPU", 50, &Expected::e, 180},       {"ECPU", 50.5, &Expected::e, 50.5},
        {"ECPU", 4500, &Expected::e, 4500},    {"ECPU", 4600, &Expected::e, 180},
        {"PCPU", 28000, &Expected::p, 28000},  {"PCPU", 28000.5, &Expected::p, 655},
        {"GPU", 20, &Expected::gpu, 150},      {"GPU Energy", 1000, &Expected::gpu, 1000},
        {"ANE", 9000, &Expected::ane, 8000},   {"ANE", 5, &Expected::ane, 15},
        {"DRAM", 5800, &Expected::dram, 5000}, {"DCS", 300, &Expected::dram, 300},
        {"ECPU0", 1000, &Expected::e, 180},    {"ecpu", 1000, &Expected::e, 180},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.channel) + " at " + std::to_string(c.rate));
        Rig rig;
        const std::uint64_t start = 1000000;
        // Set after the rig has built its engine, so the creation sample holds no counter for this
        // channel.
        rig.setEnergy({energy(c.channel, start)});
        // The first call after creation only records counters.
        expectSample(rig.after(1), kTickModelAtDefaultLoad);
        // A rate in milliwatts times 2 s gives millijoules: 50.5 becomes 101. Rates in the table
        // are multiples of 0.5, so the cast cuts nothing off.
        rig.setEnergy({energy(c.channel, start + static_cast<std::uint64_t>(c.rate * 2))});
        Expected want = kTickModelAtDefaultLoad;
        // Only the block under test may differ. The other four must keep their modelled values,
        // which shows that a channel does not leak into another block.
        want.*c.block = c.expected;
        expectSample(rig.after(2), want);
    }
}

TEST(SoCPowerTelemetry, ElapsedTimeIsBounded) {
    struct Case {
        double seconds;
        std::uint64_t delta; // millijoules of PCPU
        double expected;
    };
    const std::vector<Case> cases = {
        {0.01, 100, 1000},   // counted as 0.1 s, not 0.01 s (which would give 10000)
        {30, 100000, 20000}, // counted as 5 s, not 30 s (which would give 3333)
        {30, 249999, 655},   // inside the 250000 jump limit but 49999.8 mW is outside the window
        {-3, 100, 1000},     // a clock stepped back counts as the shortest interval
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seconds);
        Rig rig;
        rig.setEnergy({energy("PCPU", 5000)});
        rig.after(1);
        // The counter recorded by the call before is 5000, so the difference is exactly the case's
        // delta.
        rig.setEnergy({energy("PCPU", 5000 + c.delta)});
        EXPECT_DOUBLE_EQ(rig.after(c.seconds).pcpuMilliwatts, c.expected);
    }
}

TEST(SoCPowerTelemetry, CounterThatGoesBackIsStoredAndMeasuredFrom) {
    Rig rig;
    rig.setEnergy({energy("ECPU", 900000)});
    rig.after(1);
    rig.setEnergy({energy("ECPU", 1000)}); // reset: nothing measured
    EXPECT_DOUBLE_EQ(rig.after(1).ecpuMilliwatts, 180);
    rig.setEnergy({energy("ECPU", 1000 + 700)}); // measured from the smaller counter
    EXPECT_DOUBLE_EQ(rig.after(1).ecpuMilliwatts, 700);
    // A second channel of the same name is measured from the first one's counter and overwrites its value.
    rig.setEnergy({energy("ECPU", 1700 + 700), energy("ECPU", 1700 + 900)});
    EXPECT_DOUBLE_EQ(rig.after(1).ecpuMilliwatts, 200);
}

TEST(SoCPowerTelemetry, MeasurementNeedsAStoredSample) {
    Rig rig;
    rig.report->samplesFail = true;
    rig.make(FakeIOReport::library(rig.report)); // no first sample at creation
    rig.report->samplesFail = false;
    rig.setEnergy({energy("ECPU", 1000)});
    rig.after(1); // stores the first sample
    rig.after(1); // records the counter
    // Two calls but one delta: the first had no earlier sample to compare with. Creating the
    // engines adds none.
    EXPECT_EQ(rig.report->deltas[FakeIOReport::kEnergy].size(), 1u);
    rig.setEnergy({energy("ECPU", 1600)});
    EXPECT_DOUBLE_EQ(rig.after(1).ecpuMilliwatts, 600);
    // A failed sample keeps the stored one: the next delta spans both intervals.
    rig.report->samplesFail = true;
    rig.after(1);
    rig.report->samplesFail = false;
    rig.setEnergy({energy("ECPU", 2600)});
    // The counter rose by 2600 - 1600 = 1000 mJ over the 2 s since the last sample that succeeded,
    // hence 500 mW. Dividing by the last second alone would give 1000.
    EXPECT_DOUBLE_EQ(rig.after(1).ecpuMilliwatts, 500);
}

TEST(SoCPowerTelemetry, CoreResidenciesPerCluster) {
    Rig rig(true);
    // Here the cluster channels count and the per-core ones do not, the reverse of the power
    // model. The channel without a name and the one without states are left out, so two of the
    // five remain.
    rig.setCpu({
        {"ECPU", std::nullopt, {{"IDLE", 30}, {std::nullopt, 70}}},
        core("ECPU0", 1, 1),
        {"PCPU", std::nullopt, {{"V0", 0}, {"V1", 0}}},
        {std::nullopt, std::nullopt, {{"IDLE", 5}}},
        {"PCPU", std::nullopt, {}},
    });
    const auto clusters = rig.engine->sampleCoreResidencies();
    ASSERT_EQ(clusters.size(), 2u);
    EXPECT_EQ(clusters[0].clusterName, "ECPU");
    EXPECT_DOUBLE_EQ(clusters[0].idlePercent, 30);
    EXPECT_DOUBLE_EQ(clusters[0].activePercent, 70);
    // A state without a name is listed under its index, here state_1.
    EXPECT_EQ(clusters[0].stateResidencies, (std::map<std::string, double>{{"IDLE", 30}, {"state_1", 70}}));
    EXPECT_EQ(clusters[1].clusterName, "PCPU");
    // A cluster whose states add up to zero is still reported, as fully idle, so there is no
    // division by zero.
    EXPECT_DOUBLE_EQ(clusters[1].idlePercent, 100);
    EXPECT_DOUBLE_EQ(clusters[1].activePercent, 0);

    Rig without;
    EXPECT_TRUE(without.engine->sampleCoreResidencies().empty());
}

TEST(SoCPowerTelemetry, BothCpuStatisticsUsersShareOneBaseline) {
    Rig rig(true);
    rig.setCpu({core("ECPU", 1, 1)});
    rig.engine->sampleCoreResidencies();
    rig.engine->sampleClusterPower();
    rig.engine->sampleCoreResidencies();
    const auto& deltas = rig.report->deltas[FakeIOReport::kCpuStats];
    ASSERT_EQ(deltas.size(), 3u);
    // Each delta must start at the sample where the one before ended, whichever method took it.
    // With separate baselines the same residency would be counted twice.
    EXPECT_EQ(deltas[1].first, deltas[0].second);
    EXPECT_EQ(deltas[2].first, deltas[1].second);
}

// The creation sample's counters are recorded, so the first call measures over the time since creation.
TEST(SoCPowerTelemetry, FirstMeasurementIsADifferenceFromTheCreationSample) {
    Rig rig;
    rig.setEnergy({energy("PCPU", 100000), energy("DRAM", 7000)});
    // Built again after the channels are set, so that the creation sample contains the counters
    // 100000 and 7000.
    rig.make(FakeIOReport::library(rig.report));
    rig.setEnergy({energy("PCPU", 100000 + 400), energy("DRAM", 7000 + 60)});
    const ClusterPowerSample first = rig.engine->sampleClusterPowerAfter(std::chrono::milliseconds(200));
    EXPECT_DOUBLE_EQ(first.pcpuMilliwatts, 2000); // 400 mJ over 0.2 s
    EXPECT_DOUBLE_EQ(first.dramMilliwatts, 300);
    EXPECT_DOUBLE_EQ(first.ecpuMilliwatts, kTickModelAtDefaultLoad.e); // no ECPU channel: modelled
}

TEST(SoCPowerTelemetry, WindowSleepsOnlyWhatIsLeftOfIt) {
    struct Case {
        const char* what;
        double secondsBefore; // time passed between creation and the call
        double sampledAt;     // seconds after creation the sample is taken
    };
    const Case cases[] = {
        {"called at once", 0, 0.2},
        {"other work took 50 ms", 0.05, 0.2},
        {"other work took longer than the window", 0.35, 0.35},
        {"clock stepped back: at most one window", -1, -0.8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig(true);
        const TimePoint created = rig.clock->now();
        rig.clock->advance(c.secondsBefore);
        const ClusterPowerSample sample = rig.engine->sampleClusterPowerAfter(std::chrono::milliseconds(200));
        // With 50 ms already gone, only 150 ms are slept and the sample lands at 0.2 s. After 0.35
        // s nothing is left to sleep. With the clock at -1 s the wait is capped at 0.2 s, which
        // gives -0.8 instead of waiting until 0.2.
        EXPECT_NEAR(std::chrono::duration<double>(sample.timestamp - created).count(), c.sampledAt, 1e-6);
    }
}

// The model tier measures over the window too: busy ticks since creation, not since boot.
TEST(SoCPowerTelemetry, ModelAfterTheWindowUsesTheResidenciesSinceCreation) {
    Rig rig(true);
    rig.setCpu({core("PCPU0", 0, 100), core("PCPU1", 100, 0)});
    const ClusterPowerSample sample = rig.engine->sampleClusterPowerAfter(std::chrono::milliseconds(200));
    // A single delta means that the residencies run from the creation sample to the end of the
    // window, with no extra sample between them.
    EXPECT_EQ(rig.report->deltas[FakeIOReport::kCpuStats].size(), 1u);
    // One P core is busy and one idle, so the load is 0.5 and P is 6370.
    EXPECT_DOUBLE_EQ(sample.pcpuMilliwatts, 12500 * 0.5 + 120);
}
