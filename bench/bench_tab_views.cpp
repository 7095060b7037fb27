// Cost of building each tab's view tree from the engine (what every render of an open popover
// does before the renderer compares it with the widgets), reported as a ratio against a peer
// measured in the same run: one refreshTick of the engine on the real platform engines, the
// work the agent does every second anyway.
//   tab/<name>        one tree of that tab, on an engine holding 25 processes, 4 machines,
//                     6 USB devices, 2 ports and 2 leak alerts
//   filter_keystroke  one character typed into the threads tab's filter: the engine property
//                     is assigned and the tab's tree rebuilt with the new filter
#include "bench/BenchSupport.h"
#include "App/LinuxServices.h"
#include "Engine/CorvaneEngine.h"
#include "UI/Views/BatteryPMUView.h"
#include "UI/Views/DisplayPortView.h"
#include "UI/Views/MemoryNANDView.h"
#include "UI/Views/PowerView.h"
#include "UI/Views/SleepRadioView.h"
#include "UI/Views/ThreadSchedulerView.h"
#include "UI/Views/VMBalloonView.h"
#include "tests/fakes/FakePlatformEngines.h"
#include "tests/fakes/FakeServices.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

using namespace corvane;
using bench::BenchEngine;
using bench::processCPUSeconds;

std::shared_ptr<testing::FakePlatformEngines> busyMachine() {
    auto platform = std::make_shared<testing::FakePlatformEngines>();
    platform->processes = bench::busyProcesses();
    for (int i = 0; i < 4; ++i) {
        platform->vms.push_back({.pid = 2000 + i,
                                 .name = "qemu-system-" + std::to_string(i),
                                 .vmType = "QEMU Emulator",
                                 .memoryFootprintMB = 2048,
                                 .balloonReclaimableMB = 512});
    }
    for (int i = 0; i < 6; ++i) {
        platform->usbDevices.push_back({.name = "USB Device " + std::to_string(i),
                                        .vendor = "Vendor",
                                        .locationId = static_cast<std::uint32_t>(i),
                                        .isVampireDongle = i % 2 == 0,
                                        .estimatedStandbyWatts = 0.4,
                                        .description = "USB 3.0 Hub"});
    }
    platform->usbPower = {.powerInWatts = 60,
                          .adapterRatingWatts = 96,
                          .adapterDescription = "USB-C Power Adapter",
                          .perPortOut = {{.portIndex = 1, .totalPowerMilliwatts = 2500},
                                         {.portIndex = 2, .vconnPowerMilliwatts = 120, .totalPowerMilliwatts = 900}}};
    platform->leaks = {{.pid = 1001, .growthMB = 120}, {.pid = 1002, .growthMB = 80}};
    platform->systemMemory = {
        .totalRAMBytes = 16ULL << 30, .activeBytes = 6ULL << 30, .wiredBytes = 3ULL << 30, .freeBytes = 4ULL << 30};
    return platform;
}

double peerCPUSecondsPerTick(std::int64_t iterations) {
    BenchEngine real(app::linuxServices());
    const double start = processCPUSeconds();
    for (std::int64_t i = 0; i < iterations; ++i) real.engine->refreshTick();
    return (processCPUSeconds() - start) / static_cast<double>(iterations);
}

void report(benchmark::State& state, double subjectCPUSeconds) {
    // Enough ticks for a stable peer without letting it dominate the run.
    const double peer = peerCPUSecondsPerTick(std::min<std::int64_t>(state.iterations(), 2000));
    state.counters["cpu_us"] = subjectCPUSeconds * 1e6;
    state.counters["peer_tick_cpu_us"] = peer * 1e6;
    state.counters["ratio_vs_tick"] = peer > 0 ? subjectCPUSeconds / peer : 0;
    // Share of one core at one render per second.
    state.counters["core_share_at_1Hz_pct"] = subjectCPUSeconds * 100.0;
}

template <ui::Node (*View)(CorvaneEngine&)> void BM_TabView(benchmark::State& state) {
    auto platform = busyMachine();
    BenchEngine bench(testing::fakeServices(platform, nullptr, nullptr));
    const double start = processCPUSeconds();
    for (auto _ : state) benchmark::DoNotOptimize(View(*bench.engine));
    const double perBuild = (processCPUSeconds() - start) / static_cast<double>(state.iterations());
    report(state, perBuild);
    // The battery tab asks the fake for the thermal setting on every build; drop its log.
    platform->clearCalls();
}
BENCHMARK_TEMPLATE(BM_TabView, ui::powerView)->Name("tab/power")->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_TabView, ui::threadSchedulerView)->Name("tab/threads")->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_TabView, ui::memoryNANDView)->Name("tab/memory")->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_TabView, ui::vmBalloonView)->Name("tab/vm")->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_TabView, ui::batteryPMUView)->Name("tab/battery")->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_TabView, ui::sleepRadioView)->Name("tab/sleep")->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_TabView, ui::displayPortView)->Name("tab/display")->Unit(benchmark::kMicrosecond);

void BM_FilterKeystroke(benchmark::State& state) {
    BenchEngine bench(testing::fakeServices(busyMachine(), nullptr, nullptr));
    const std::string typed = "process helper (renderer) 1";
    std::size_t length = 0;
    const double start = processCPUSeconds();
    for (auto _ : state) {
        length = length % typed.size() + 1;
        bench.engine->setProcessSearchText(typed.substr(0, length));
        benchmark::DoNotOptimize(ui::threadSchedulerView(*bench.engine));
    }
    const double perKeystroke = (processCPUSeconds() - start) / static_cast<double>(state.iterations());
    report(state, perKeystroke);
}
BENCHMARK(BM_FilterKeystroke)->Name("filter_keystroke")->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
