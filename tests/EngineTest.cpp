// The central engine on recording platform fakes and a manually driven main loop.
#include "Engine/CorvaneEngine.h"
#include "Platform/linux/LinuxCpuTicks.h"
#include "fakes/EngineParts.h"
#include "fakes/TempTree.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

namespace corvane {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using testing::TempTree;

// Names the element type, so that {{20, 5, 75}} reads as one processor with three counters. The
// third is idle time and an optional fourth is niced time; what is left out is zero.
std::vector<ProcessorTicks> ticks(std::initializer_list<ProcessorTicks> perProcessor) { return perProcessor; }

// A CPU busy half the time: each answer of the tick counters adds one busy and one idle tick.
std::vector<std::optional<std::vector<ProcessorTicks>>> halfBusyTicks(int answers) {
    std::vector<std::optional<std::vector<ProcessorTicks>>> sequence;
    // The first answer is all zeros and serves as the baseline. From one answer to the next a
    // processor gains 2 ticks, 1 of them busy, so each measured load is 50 %.
    for (std::uint64_t i = 0; i < static_cast<std::uint64_t>(answers); ++i)
        sequence.push_back(std::vector<ProcessorTicks>{{.user = i, .idle = i}});
    return sequence;
}

// Tests keep the engine in a local variable, so it is destroyed before the fixture's platform and
// loop, which it calls into.
class EngineTest : public ::testing::Test, protected testing::EngineParts {
protected:
    std::unique_ptr<CorvaneEngine> start() {
        // A test that needs its own counters must set them before start(), since creating the
        // engine takes the first answer. The 64 answers outlast the longest test here, which moves
        // the clock 42 seconds at one answer a tick.
        if (platform->tickSequence.empty()) platform->tickSequence = halfBusyTicks(64);
        return CorvaneEngine::create(services());
    }
    // Moves the simulated clock; the telemetry timer fires once for each 1000 ms passed.
    void tick(int count = 1) { loop->advance(std::chrono::milliseconds(1000 * count)); }
};

TEST_F(EngineTest, StartUpHoldsOneRefreshAndTheDocumentedDefaults) {
    // The two clusters are added and shown in watts: 1500 mW + 500 mW = 2.0 W in the power
    // history.
    platform->clusterPower = {.ecpuMilliwatts = 1500, .pcpuMilliwatts = 500};
    // Active over total memory: 250 of 1000 bytes is the 25.0 % expected below.
    platform->systemMemory = {.totalRAMBytes = 1000, .activeBytes = 250};
    platform->edrClamped = false;
    platform->processes = {{.pid = 7, .name = "seven"}};
    auto engine = start();

    // No load is measured from one sample: the figure shows the fallback, the history draws nothing.
    EXPECT_TRUE(engine->cpuHistory().empty());
    EXPECT_EQ(engine->overallCPUPercent(), 5.0);
    EXPECT_THAT(engine->powerHistory(), ElementsAre(2.0));
    EXPECT_THAT(engine->ramHistory(), ElementsAre(25.0));
    EXPECT_EQ(engine->topProcesses().size(), 1u);
    EXPECT_FALSE(engine->isEDRClamped());
    // Properties a refresh does not set keep their initial values.
    EXPECT_EQ(engine->currentPreset(), CorvanePreset::balanced);
    EXPECT_EQ(engine->statusMessage(), "Ready");
    EXPECT_EQ(engine->selectedTab(), CorvaneTab::dashboard);
    EXPECT_EQ(engine->processSearchText(), "");
    EXPECT_EQ(engine->menuBarDisplayMode(), MenuBarDisplayMode::watts);
    EXPECT_EQ(engine->customChargeLimit(), 80.0);
    // The 80 % above is a default for display. With no stored limit, starting must not send one to
    // the battery.
    EXPECT_TRUE(platform->callsNamed("setChargeLimit").empty());
    EXPECT_EQ(loop->activeTimers(), 1u);
}

TEST_F(EngineTest, TimerTicksOncePerSecondAndHistoriesKeepTheLatestThirty) {
    auto engine = start();
    for (int i = 1; i <= 31; ++i) {
        // Set before the tick, so tick number i samples i watts.
        platform->clusterPower = {.ecpuMilliwatts = 1000.0 * i};
        tick();
    }
    // One value from starting and 31 from the ticks make 32; the cap of 30 drops the values 0 and
    // 1.
    ASSERT_EQ(engine->powerHistory().size(), 30u);
    EXPECT_EQ(engine->cpuHistory().size(), 30u);
    EXPECT_EQ(engine->ramHistory().size(), 30u);
    // The start-up value (0 W) and the first tick are gone; oldest first.
    EXPECT_EQ(engine->powerHistory().front(), 2.0);
    EXPECT_EQ(engine->powerHistory().back(), 31.0);
    // One sample from the start-up refresh and one for each of the 31 ticks.
    EXPECT_EQ(platform->callsNamed("sampleClusterPower").size(), 32u);
    // Ticks take no expensive scan.
    EXPECT_EQ(platform->callsNamed("sampleProcessFootprints").size(), 1u);
}

TEST_F(EngineTest, RestartingTheLoopKeepsOneTimerAndDestructionStopsIt) {
    auto engine = start();
    engine->startTelemetryLoop();
    engine->startTelemetryLoop();
    EXPECT_EQ(loop->activeTimers(), 1u);
    tick(3);
    // A second timer would have ticked twice a second and left six entries instead of three.
    EXPECT_THAT(engine->cpuHistory(), ElementsAre(50.0, 50.0, 50.0));
    engine.reset();
    EXPECT_EQ(loop->activeTimers(), 0u);
    tick(2); // nothing left to call into
}

// While the popover shows the threads tab its list follows the machine every two seconds, without
// feeding the leak scan; on another tab, or closed, only the full refreshes renew it.
TEST_F(EngineTest, TheProcessListIsLiveWhileThePopoverShowsTheThreadsTab) {
    platform->processes = {{.pid = 7, .name = "grower", .physicalFootprintBytes = 100u << 20}};
    auto engine = start();
    platform->clearCalls();
    // In MiB: the shift by 20 below undoes the one used to set the footprints. The list is read
    // inside the notification, so the new value must already be in place when observers are told.
    std::vector<std::uint64_t> footprintsSeen;
    engine->subscribe([&](EngineProperty property) {
        if (property == EngineProperty::topProcesses)
            footprintsSeen.push_back(engine->topProcesses().at(0).physicalFootprintBytes >> 20);
    });
    // Counts the live reading of the list. Full refreshes use another call,
    // sampleProcessFootprints, so the two can be told apart in the log.
    const auto renewals = [&] { return platform->callsNamed("currentProcessFootprints(25)").size(); };
    const auto grow = [&] { platform->processes[0].physicalFootprintBytes += 10u << 20; };
    // Counts one-second ticks by a call that each of them makes. Within this test the name hides
    // the ticks() helper above.
    const auto ticks = [&] { return platform->callsNamed("sampleClusterPower").size(); };
    using std::chrono::milliseconds;

    engine->setSelectedTab(CorvaneTab::scheduler);
    loop->advance(milliseconds(10'000));
    EXPECT_EQ(renewals(), 0u) << "the tab alone, with the popover closed";
    // Showing the popover reads nothing by itself; it starts the two-second wait. The steps of
    // 1'999 ms and 1 ms below pin the first renewal to exactly two seconds after it.
    engine->setPopoverShown(true);
    EXPECT_EQ(renewals(), 0u) << "an opening's full refresh has just read the list";
    grow();
    loop->advance(milliseconds(1'999));
    EXPECT_EQ(renewals(), 0u);
    loop->advance(milliseconds(1));
    EXPECT_EQ(renewals(), 1u);
    EXPECT_EQ(engine->topProcesses().at(0).physicalFootprintBytes, 110u << 20);
    const std::size_t ticksBefore = ticks();
    for (int i = 0; i < 4; ++i) {
        grow();
        loop->advance(milliseconds(2'000));
    }
    // One renewal from before the loop and one for each of its four two-second steps.
    EXPECT_EQ(renewals(), 5u);
    EXPECT_EQ(ticks() - ticksBefore, 8u) << "the tick keeps its one second";
    // One notification per renewal, in order. A renewal that announced the list twice would show
    // up here as a repeated figure.
    EXPECT_THAT(footprintsSeen, ElementsAre(110u, 120u, 130u, 140u, 150u));

    engine->setSelectedTab(CorvaneTab::dashboard);
    loop->advance(milliseconds(10'000));
    EXPECT_EQ(renewals(), 5u) << "another tab";
    // Grown while the list is not followed, so the 160 MiB below can only come from a reading made
    // on the switch back.
    grow();
    engine->setSelectedTab(CorvaneTab::scheduler);
    EXPECT_EQ(renewals(), 6u) << "back on the threads tab the list is read at once";
    EXPECT_EQ(engine->topProcesses().at(0).physicalFootprintBytes, 160u << 20);
    // The count goes from 6 to 7 over the next two seconds: choosing the tab that is already shown
    // neither reads the list at once nor adds a timer.
    engine->setSelectedTab(CorvaneTab::scheduler);
    loop->advance(milliseconds(2'000));
    EXPECT_EQ(renewals(), 7u) << "choosing the tab again starts no second timer";
    engine->setPopoverShown(false);
    loop->advance(milliseconds(10'000));
    EXPECT_EQ(renewals(), 7u) << "closed";
    EXPECT_TRUE(platform->callsNamed("sampleProcessFootprints").empty()) << "the leak scan's samples are its own";
    EXPECT_TRUE(platform->callsNamed("detectMemoryLeaks").empty());
    EXPECT_EQ(loop->activeTimers(), 1u) << "the tick's timer alone";

    // Shown again so that the list's timer is running when the engine is destroyed; otherwise the
    // check below would cover the tick's timer alone.
    engine->setPopoverShown(true);
    engine.reset();
    EXPECT_EQ(loop->activeTimers(), 0u) << "the list's timer goes with the engine";
}

TEST_F(EngineTest, RefreshesCallThePlatformInTheirOrder) {
    auto engine = start();
    platform->clearCalls();
    engine->refreshTick();
    // Compared exactly, so a reading added to the tick must be entered here at its place.
    // sampleClusterPower has to stay first: the intent tests cut the call log at that name to
    // separate an intent's actions from its refresh.
    const std::vector<std::string> tickOrder{"sampleClusterPower", "sampleSystemMemory",        "sampleNANDWear",
                                             "sampleBatteryState", "hottestTemperatureCelsius", "sampleUSBPower",
                                             "processorTicks"};
    EXPECT_THAT(platform->calls(), ElementsAreArray(tickOrder));

    platform->clearCalls();
    engine->refreshAll();
    // A full refresh is a whole tick followed by the further readings. Memory is sampled a second
    // time, after the process list.
    std::vector<std::string> allOrder = tickOrder;
    allOrder.insert(allOrder.end(),
                    {"sampleProcessFootprints(25)", "sampleSystemMemory", "detectRunningVMs", "checkCurrentStatus",
                     "isZeroDarkWakeEnabled", "isAWDLGated", "hasNetworkWakeSource", "hasPeerToPeerDevice",
                     "powerProfile", "isEDRClampedOnBattery", "detectUSBDevices", "detectMemoryLeaks",
                     "isLaunchAtStartupEnabled", "thermalChargePauseEnabled"});
    EXPECT_THAT(platform->calls(), ElementsAreArray(allOrder));
}

TEST_F(EngineTest, EveryAssignmentNotifiesOnTheMainThread) {
    auto engine = start();
    std::vector<EngineProperty> seen;
    std::vector<std::thread::id> threads;
    engine->subscribe([&](EngineProperty property) {
        seen.push_back(property);
        threads.push_back(std::this_thread::get_id());
    });
    // Histories already full: each append is followed by a trim, both observable.
    for (int i = 0; i < 30; ++i) engine->refreshTick();
    seen.clear();
    threads.clear();
    tick();
    using P = EngineProperty;
    // Each history appears twice in a row, once for the append and once for the trim. The current
    // figure is announced before the history it is added to.
    EXPECT_THAT(seen, ElementsAre(P::clusterPower, P::powerHistory, P::powerHistory, P::systemMemory, P::ramHistory,
                                  P::ramHistory, P::nandWear, P::batteryState, P::machineTemperature, P::usbPower,
                                  P::overallCPUPercent, P::cpuHistory, P::cpuHistory));
    for (auto id : threads) EXPECT_EQ(id, loop->mainThread);
}

TEST_F(EngineTest, UnsubscribedObserversHearNothing) {
    auto engine = start();
    int heard = 0;
    const auto id = engine->subscribe([&](EngineProperty) { ++heard; });
    engine->setSelectedTab(CorvaneTab::vm);
    EXPECT_EQ(heard, 1);
    engine->unsubscribe(id);
    // The setter still changes the value; just the notification is gone.
    engine->setProcessSearchText("chrome");
    EXPECT_EQ(heard, 1);
    EXPECT_EQ(engine->processSearchText(), "chrome");
}

// One settings file and what the engine should make of it. An entry that is not accepted leaves
// the default, watts or 80.0, and for the limit an empty limitCalls as well.
struct StoredSetting {
    std::string fileText;
    MenuBarDisplayMode mode;
    double customLimit;
    std::vector<std::string> limitCalls;
};

class EngineSettingsTest : public EngineTest, public ::testing::WithParamInterface<StoredSetting> {};

TEST_P(EngineSettingsTest, StartUpUsesOnlyValidStoredSettings) {
    // Written before start(), because the engine applies stored settings while it is being
    // created.
    home.write("settings.ini", GetParam().fileText);
    auto engine = start();
    EXPECT_EQ(engine->menuBarDisplayMode(), GetParam().mode);
    EXPECT_EQ(engine->customChargeLimit(), GetParam().customLimit);
    EXPECT_EQ(platform->callsNamed("setChargeLimit"), GetParam().limitCalls);
    // The stored limit is applied before the first refresh samples the battery.
    if (!GetParam().limitCalls.empty()) {
        EXPECT_EQ(platform->calls().front(), GetParam().limitCalls.front());
    }
}

// The display mode must match exactly: "CPU %" selects cpu, while "cpu %" falls back to watts.
// Limits of 50 and 100 are accepted and sent to the battery; 45, 101, 0 and "sixty" leave 80 and
// send nothing. Text that is no key file at all counts as having no settings.
INSTANTIATE_TEST_SUITE_P(
    Table, EngineSettingsTest,
    ::testing::Values(
        StoredSetting{"[Defaults]\nCorvane.MenuBarDisplayMode=CPU %\n", MenuBarDisplayMode::cpu, 80.0, {}},
        StoredSetting{"[Defaults]\nCorvane.MenuBarDisplayMode=Battery %\n", MenuBarDisplayMode::battery, 80.0, {}},
        StoredSetting{"[Defaults]\nCorvane.MenuBarDisplayMode=cpu %\n", MenuBarDisplayMode::watts, 80.0, {}},
        StoredSetting{"[Defaults]\nCorvane.MenuBarDisplayMode=Temperature\n", MenuBarDisplayMode::watts, 80.0, {}},
        StoredSetting{"[Defaults]\nCorvane.ChargeLimitPercent=45\n", MenuBarDisplayMode::watts, 80.0, {}},
        StoredSetting{"[Defaults]\nCorvane.ChargeLimitPercent=101\n", MenuBarDisplayMode::watts, 80.0, {}},
        StoredSetting{"[Defaults]\nCorvane.ChargeLimitPercent=0\n", MenuBarDisplayMode::watts, 80.0, {}},
        StoredSetting{"[Defaults]\nCorvane.ChargeLimitPercent=sixty\n", MenuBarDisplayMode::watts, 80.0, {}},
        StoredSetting{
            "[Defaults]\nCorvane.ChargeLimitPercent=50\n", MenuBarDisplayMode::watts, 50.0, {"setChargeLimit(50)"}},
        StoredSetting{"[Defaults]\nCorvane.ChargeLimitPercent=100\nCorvane.MenuBarDisplayMode=RAM %\n",
                      MenuBarDisplayMode::ram,
                      100.0,
                      {"setChargeLimit(100)"}},
        StoredSetting{"\x01\x02 not a key file [[\n", MenuBarDisplayMode::watts, 80.0, {}}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

struct CpuCase {
    // Printed on failure, since the generated test names carry just the case's index.
    const char* what;
    std::vector<ProcessorTicks> first;
    std::vector<ProcessorTicks> second;
    double expected;
    bool measured = true; // else the fallback is shown and nothing is drawn
};

class EngineCpuTest : public EngineTest, public ::testing::WithParamInterface<CpuCase> {};

TEST_P(EngineCpuTest, LoadComesFromTheChangeInTicks) {
    // Creating the engine takes the first reading and refreshTick the second, so exactly one
    // difference is measured.
    platform->tickSequence = {GetParam().first, GetParam().second};
    auto engine = start();
    EXPECT_EQ(engine->overallCPUPercent(), 5.0);
    engine->refreshTick();
    EXPECT_DOUBLE_EQ(engine->overallCPUPercent(), GetParam().expected) << GetParam().what;
    if (GetParam().measured) {
        ASSERT_EQ(engine->cpuHistory().size(), 1u);
        EXPECT_DOUBLE_EQ(engine->cpuHistory().back(), GetParam().expected);
    } else {
        EXPECT_TRUE(engine->cpuHistory().empty()) << GetParam().what;
    }
}

// Load is the busy part of the change over the whole change: {20, 5, 50, 25} from zero is 50 of
// 100, so 50 %. With no change at all there is nothing to divide by and the fallback of 5.0 stays.
// When a processor is added, {40, 0, 60} gives 40 %; counting the new {100, 0, 0} as well would
// give 140 of 200, or 70 %.
INSTANTIATE_TEST_SUITE_P(
    Table, EngineCpuTest,
    ::testing::Values(
        CpuCase{"identical counters", ticks({{10, 10, 10}, {5, 5, 5}}), ticks({{10, 10, 10}, {5, 5, 5}}), 5.0, false},
        CpuCase{"quarter busy", ticks({{0, 0, 0}}), ticks({{20, 5, 75}}), 25.0},
        CpuCase{"niced time is busy", ticks({{0, 0, 0, 0}}), ticks({{20, 5, 50, 25}}), 50.0},
        // The second processor went back by more than it advanced; only the first counts.
        CpuCase{"backwards processor left out", ticks({{0, 0, 0}, {1000, 1000, 1000}}),
                ticks({{10, 0, 30}, {900, 1000, 1050}}), 25.0},
        CpuCase{"all backwards", ticks({{100, 100, 100}}), ticks({{50, 50, 50}}), 5.0, false},
        CpuCase{"fewer processors now: common prefix", ticks({{0, 0, 0}, {0, 0, 0}}), ticks({{30, 0, 70}}), 30.0},
        CpuCase{"more processors now: common prefix", ticks({{0, 0, 0}}), ticks({{40, 0, 60}, {100, 0, 0}}), 40.0},
        CpuCase{"no processors now", ticks({{0, 0, 0}}), {}, 5.0, false}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

// Two readings of a /proc/stat fixture: seven processors ran niced work, as `nice` busy loops do.
TEST_F(EngineTest, NicedWorkInProcStatCountsAsLoad) {
    TempTree proc;
    LinuxCpuTicks reader(proc.root());
    // Rewrites the fixture file and reads it back through the real parser, so successive calls
    // give successive readings of one machine.
    const auto reading = [&](std::uint64_t user, std::uint64_t nice, std::uint64_t idle) {
        // user nice system idle iowait irq softirq steal guest guest_nice
        std::string text = "cpu  0 0 0 0 0 0 0 0 0 0\n";
        for (int cpu = 0; cpu < 8; ++cpu) {
            // The eighth processor gets the niced amount as idle time instead, so its counters
            // advance as far as those of the other seven.
            const bool niced = cpu < 7;
            text += "cpu" + std::to_string(cpu) + " " + std::to_string(user) + " " + std::to_string(niced ? nice : 0) +
                    " 0 " + std::to_string(niced ? idle : idle + nice) + " 0 0 0 0 0 0\n";
        }
        proc.write("stat", text + "intr 0\nctxt 0\n");
        return reader.processorTicks();
    };
    const auto before = reading(100, 1000, 5000);
    const auto after = reading(100, 1100, 5000); // 100 niced ticks on 7 of 8, 100 idle on the eighth
    ASSERT_TRUE(before && after);
    platform->tickSequence = {before, after};
    auto engine = start();
    engine->refreshTick();
    // Seven processors gained 100 busy ticks of 100 and the eighth 0 of 100: 700 of 800, or 87.5
    // %.
    EXPECT_DOUBLE_EQ(engine->overallCPUPercent(), 700.0 / 8.0);
}

TEST_F(EngineTest, FailedTickReadingKeepsThePreviousCounters) {
    // The empty answer stands for a reading that failed.
    platform->tickSequence = {ticks({{0, 0, 0}}), std::nullopt, ticks({{60, 0, 40}})};
    auto engine = start();
    engine->refreshTick();
    EXPECT_EQ(engine->overallCPUPercent(), 5.0);
    engine->refreshTick();
    // Measured against the first reading, across the failed one: 60 of 100 ticks. Had the failure
    // cleared the stored counters, there would be no baseline and the figure would still be 5.0.
    EXPECT_DOUBLE_EQ(engine->overallCPUPercent(), 60.0);
}

TEST_F(EngineTest, ZeroTotalMemoryAddsZeroToTheRamHistory) {
    platform->systemMemory = {.totalRAMBytes = 0, .activeBytes = 5};
    auto engine = start();
    // The division by zero is avoided and a 0.0 is still recorded, unlike the CPU history, which
    // gets no entry when nothing could be measured.
    EXPECT_THAT(engine->ramHistory(), ElementsAre(0.0));
}

} // namespace
} // namespace corvane
