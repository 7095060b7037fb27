/*
 * Builds small proc and sys trees, loads the report library from them and checks the energy and
 * CPU channels it makes. Machine writes the files, subscribeAndSample picks a channel group and
 * takes the first sample, and channelsOf flattens a sample into a map by channel name. Tests then
 * rewrite the files, sample again through the same subscription and compare or subtract. Energy
 * counters add up from sample to sample, so the order of the samples is part of what is tested.
 * The last test feeds the same tree to the power telemetry engine under a fake clock.
 */
#include "Platform/linux/LinuxCpuTicks.h"
#include "Platform/linux/LinuxIOReport.h"
#include "Subsystems/SoCPowerTelemetry.h"

#include "fakes/FakeClock.h"
#include "fakes/TempTree.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace corvane;
using namespace corvane::testing;

namespace {

// Name → (counter or none, state residencies) of every channel in a sample.
struct Seen {
    std::optional<std::uint64_t> counter;
    std::vector<std::uint64_t> residencies;
    std::vector<std::string> states;
};

// Expects a sample that has the channel array; it is dereferenced unchecked. Two channels of the
// same name would collapse into one entry, so the size of the map counts distinct names.
std::map<std::string, Seen> channelsOf(const IOReportLibrary& lib, const PropertyDictionary& sample) {
    std::map<std::string, Seen> seen;
    for (const auto& entry : *findProperty(sample, kIOReportChannelsKey)->asArray()) {
        const auto& channel = *entry.asDictionary();
        Seen s;
        s.counter = ioReportEnergyCounter(channel);
        for (std::int32_t i = 0; i < lib.stateGetCount(channel); ++i) {
            s.residencies.push_back(lib.stateGetResidency(channel, i));
            // A missing name becomes "?", which then fails a comparison instead of dereferencing
            // an empty optional.
            s.states.push_back(lib.stateGetNameForIndex(channel, i).value_or("?"));
        }
        seen[lib.channelGetName(channel).value_or("?")] = s;
    }
    return seen;
}

// A machine with CPUs 0, 1 and 3, where the gap at 2 separates the kernel's CPU number from a
// position in a list. Its energy zones mix usable ones with an unreadable value, a missing counter
// and package totals, so one fixture covers both what is reported and what is left out.
struct Machine {
    TempTree tree;
    Machine() {
        zone("intel-rapl:0", "package-0", "7000000");
        // The range of 10000000 µJ lets a falling counter be read as a wrap; the uncore zone below
        // has no range and cannot be treated that way.
        zone("intel-rapl:0:0", "core", "5000000", "10000000");
        zone("intel-rapl:0:1", "uncore", "250000");
        zone("intel-rapl:0:2", "dram", "garbage");
        zone("intel-rapl-mmio:0", "package-0", "1");
        tree.write("sys/class/powercap/intel-rapl:1:0/name", "core\n"); // counter not readable
        stat({{0, 100, 900}, {1, 50, 50}, {3, 10, 30}});
        tree.write("sys/devices/system/cpu/online", "0-1,3\n");
        // The lower capacity puts CPU 0 in the E cluster; CPUs 1 and 3 share the higher value and
        // form the P cluster.
        capacity(0, "512");
        capacity(1, "1024");
        capacity(3, "1024");
    }
    // Also used to move a counter later, by writing the same folder again. An empty range writes
    // no file, which leaves one from an earlier call in place.
    void zone(const std::string& dir, const std::string& name, const std::string& energy,
              const std::string& range = "") {
        tree.write("sys/class/powercap/" + dir + "/name", name + "\n");
        tree.write("sys/class/powercap/" + dir + "/energy_uj", energy + "\n");
        if (!range.empty()) tree.write("sys/class/powercap/" + dir + "/max_energy_range_uj", range + "\n");
    }
    // cpu number, active ticks (all user), idle ticks
    void stat(const std::vector<std::array<std::uint64_t, 3>>& cpus) {
        // The totals line deliberately disagrees with the CPU lines below it, so cluster figures
        // taken from it would not match the expected sums.
        std::string text = "cpu  1 2 3 4 5 6 7 0 0 0\n";
        for (const auto& c : cpus) {
            text += "cpu" + std::to_string(c[0]) + " " + std::to_string(c[1]) + " 0 0 " + std::to_string(c[2]) +
                    " 0 0 0 0 0 0\n";
        }
        tree.write("proc/stat", text + "intr 5\n");
    }
    void capacity(int cpu, const std::string& value) {
        tree.write("sys/devices/system/cpu/cpu" + std::to_string(cpu) + "/cpu_capacity", value + "\n");
    }
    // Reads the tree as it stands at the call, so files that decide which channels exist have to
    // be written before it.
    std::optional<IOReportLibrary> load() { return loadLinuxIOReport(tree.root() / "proc", tree.root() / "sys"); }
};

// Hands the subscription and its channels back through the last two parameters because later
// samples need both. The channels filled in by createSubscription, not the ones asked for, are
// what createSamples gets.
PropertyDictionary subscribeAndSample(const IOReportLibrary& lib, const char* group, IOReportSubscriptionRef& sub,
                                      std::optional<PropertyDictionary>& channels) {
    auto wanted = lib.copyChannelsInGroup(group, std::nullopt);
    EXPECT_TRUE(wanted);
    sub = lib.createSubscription(*wanted, &channels);
    EXPECT_TRUE(sub && channels);
    return *lib.createSamples(sub, &*channels);
}

} // namespace

TEST(LinuxCpuTicks, NumbersSurviveOfflineCpus) {
    // CPU 7 is second in the list yet keeps its number 7. The totals line, the malformed name
    // cpu9x and cpu10 without figures give no entry.
    auto ticks = parseProcStatByCpu("cpu 1 1 1 1\ncpu0 1 2 3 4\ncpu7 5 6 7 8\ncpu9x 1 1 1 1\ncpu10\n");
    ASSERT_EQ(ticks.size(), 2u);
    EXPECT_EQ(ticks[0].first, 0);
    EXPECT_EQ(ticks[1].first, 7);
    EXPECT_EQ(ticks[1].second.user, 5u);
}

// Zones count in microjoules and channels in millijoules, so a rise from 5000000 to 7500000 has to
// show as 2500.
TEST(LinuxIOReport, EnergyChannelsFromPowercap) {
    Machine m;
    auto lib = m.load();
    ASSERT_TRUE(lib);
    IOReportSubscriptionRef sub;
    std::optional<PropertyDictionary> channels;
    auto first = subscribeAndSample(*lib, "Energy Model", sub, channels);
    auto seen = channelsOf(*lib, first);
    // Package zones are left out; the unreadable dram zone is absent; core is "PCPU", uncore "GPU".
    ASSERT_EQ(seen.size(), 2u);
    ASSERT_TRUE(seen.count("PCPU") && seen.count("GPU"));

    m.zone("intel-rapl:0:0", "core", "7500000", "10000000"); // +2500 mJ
    m.zone("intel-rapl:0:1", "uncore", "450000");            // +200 mJ
    auto second = *lib->createSamples(sub, &*channels);
    auto delta = channelsOf(*lib, *lib->createSamplesDelta(first, second));
    // Later checks use differences from this first value, so they do not depend on where the
    // library starts counting.
    const auto base = *channelsOf(*lib, first)["PCPU"].counter;
    EXPECT_EQ(*delta["PCPU"].counter - base, 2500u); // raw elements stay cumulative in the delta
    EXPECT_EQ(*delta["GPU"].counter - *seen["GPU"].counter, 200u);

    m.zone("intel-rapl:0:0", "core", "500000", "10000000"); // wrapped past 10 J: +3000 mJ
    // From 7500000 up to the range is 2500000 µJ, plus 500000 after the wrap gives 3000 mJ; with
    // the earlier 2500 that makes 5500 since the first sample.
    auto third = channelsOf(*lib, *lib->createSamples(sub, &*channels));
    EXPECT_EQ(*third["PCPU"].counter - base, 5500u);
    m.zone("intel-rapl:0:1", "uncore", "100"); // went back with no known range: does not move
    auto fourth = channelsOf(*lib, *lib->createSamples(sub, &*channels));
    EXPECT_EQ(fourth["GPU"].counter, delta["GPU"].counter);
}

TEST(LinuxIOReport, CpuStatsChannelsAndDeltas) {
    Machine m;
    auto lib = m.load();
    ASSERT_TRUE(lib);
    IOReportSubscriptionRef sub;
    std::optional<PropertyDictionary> channels;
    auto first = subscribeAndSample(*lib, "CPU Stats", sub, channels);
    auto seen = channelsOf(*lib, first);
    // Three cores, ECPU0, PCPU0 and PCPU1, and the two cluster channels ECPU and PCPU.
    EXPECT_EQ(seen.size(), 5u);
    // Residencies follow the order of the states, idle first, the reverse of the order in which
    // stat() takes them.
    EXPECT_EQ(seen["ECPU0"].residencies, (std::vector<std::uint64_t>{900, 100})); // cpu0 has the lower capacity
    EXPECT_EQ(seen["PCPU1"].residencies, (std::vector<std::uint64_t>{30, 10}));   // cpu3 (2 is offline)
    // The cluster sums its cores: idle 50 + 30 = 80, active 50 + 10 = 60.
    EXPECT_EQ(seen["PCPU"].residencies, (std::vector<std::uint64_t>{80, 60}));
    EXPECT_EQ(seen["ECPU"].states, (std::vector<std::string>{"IDLE", "ACTIVE"}));

    m.stat({{0, 160, 940}, {1, 40, 70}}); // cpu1 counters went back; cpu3 went offline
    auto delta = channelsOf(*lib, *lib->createSamplesDelta(first, *lib->createSamples(sub, &*channels)));
    EXPECT_EQ(delta["ECPU0"].residencies, (std::vector<std::uint64_t>{40, 60}));
    // Idle rose from 50 to 70, while active fell from 50 to 40 and counts as 0 instead of wrapping
    // to a huge unsigned number.
    EXPECT_EQ(delta["PCPU0"].residencies, (std::vector<std::uint64_t>{20, 0}));
    EXPECT_FALSE(delta.count("PCPU1"));
    // The cluster's own totals are subtracted: idle went from 80 to 70 and active from 60 to 40
    // once CPU 3 was gone, so both give 0 even though PCPU0 alone gained 20 idle ticks.
    EXPECT_EQ(delta["PCPU"].residencies, (std::vector<std::uint64_t>{0, 0}));
}

// The residencies follow the tick model of the CPU load: niced, system, irq and softirq time is
// active; iowait is idle; steal and guest time (already inside user) add nothing.
TEST(LinuxIOReport, NicedTicksAreActiveResidency) {
    Machine m;
    //                 user nice system idle iowait irq softirq steal guest guest_nice
    m.tree.write("proc/stat", "cpu  0 0 0 0 0 0 0 0 0 0\ncpu0 10 200 3 400 50 6 7 1000 5 5\nintr 0\n");
    auto lib = m.load();
    ASSERT_TRUE(lib);
    IOReportSubscriptionRef sub;
    std::optional<PropertyDictionary> channels;
    auto seen = channelsOf(*lib, subscribeAndSample(*lib, "CPU Stats", sub, channels));
    EXPECT_EQ(seen["ECPU0"].states, (std::vector<std::string>{"IDLE", "ACTIVE"}));
    // Idle is 400 + 50 = 450 and active 10 + 200 + 3 + 6 + 7 = 226; the 1000 steal ticks would
    // stand out if they were counted.
    EXPECT_EQ(seen["ECPU0"].residencies, (std::vector<std::uint64_t>{450, 226}));
}

TEST(LinuxIOReport, LoadFailsOnlyWhenNothingCanBeRead) {
    TempTree empty;
    EXPECT_FALSE(loadLinuxIOReport(empty.root() / "proc", empty.root() / "sys"));
    TempTree garbled;
    garbled.write("proc/stat", "cpu0 x y\n");
    EXPECT_FALSE(loadLinuxIOReport(garbled.root() / "proc", garbled.root() / "sys"));
    // One readable source is enough to load. The group that has no source is then refused when
    // asked for, not returned empty.
    TempTree energyOnly;
    energyOnly.write("sys/class/powercap/z/name", "dram\n");
    energyOnly.write("sys/class/powercap/z/energy_uj", "5\n");
    auto lib = loadLinuxIOReport(energyOnly.root() / "proc", energyOnly.root() / "sys");
    ASSERT_TRUE(lib);
    EXPECT_FALSE(lib->copyChannelsInGroup("CPU Stats", std::nullopt));
    EXPECT_TRUE(loadLinuxIOReport()); // this machine always has /proc/stat
}

TEST(LinuxIOReport, EngineMeasuresAndModelsFromTheTree) {
    Machine m;
    auto clock = std::make_shared<FakeClock>();
    // Receives what the engine prints; the last check requires that it printed nothing.
    std::ostringstream quiet;
    SoCPowerTelemetryEngine engine(m.load(), std::make_shared<LinuxCpuTicks>(m.tree.root() / "proc"), clock, &quiet);
    clock->advance(1);
    m.stat({{0, 100 + 50, 900 + 50}, {1, 50 + 100, 50}, {3, 10 + 100, 30}});
    m.zone("intel-rapl:0:0", "core", "6000000", "10000000");
    // Power needs two readings, so this first call sets the starting point and its result is
    // ignored.
    engine.sampleClusterPower(); // records the counters
    clock->advance(2);
    m.zone("intel-rapl:0:0", "core", "10000000", "10000000"); // 4000 mJ in 2 s
    // Since the last reading CPU 0 gained 25 active and 75 idle ticks, a busy share of 0.25. CPUs
    // 1 and 3 gained 100 active ticks each and no idle ones, a share of 1.
    m.stat({{0, 150 + 25, 950 + 75}, {1, 150 + 100, 50}, {3, 110 + 100, 30}});
    const auto sample = engine.sampleClusterPower();
    EXPECT_DOUBLE_EQ(sample.pcpuMilliwatts, 2000);
    // Without an energy zone for the E cluster the figure is modelled from its busy share: 1600 ×
    // 0.25 + 90 = 490.
    EXPECT_DOUBLE_EQ(sample.ecpuMilliwatts, 1600 * 0.25 + 90); // ECPU0 a quarter busy
    EXPECT_DOUBLE_EQ(sample.aneMilliwatts, 50 * 1.0 + 10);     // P cores fully busy
    EXPECT_EQ(quiet.str(), "");
}
