// Cost of the engine's refreshes on the real platform engines, and of the whole status command,
// each reported as a ratio against a peer doing comparable work, measured in the same run:
//   refreshTick    vs one read of the per-processor tick counters (the floor of any tick)
//   refreshAll     vs one plain walk of /proc reading each process's stat file, ~1,000 extra processes,
//                  each refresh apart from the last by more than the age a process snapshot is shared
//   corvane status vs ps -e -o pid,rss,comm: whole command against whole command, the children's CPU
//                  time (user + system, from wait4), run alternately, at the machine's own processes
//                  and with 1,000 and 5,000 extra sleeping processes
#include "bench/BenchSupport.h"
#include "App/LinuxServices.h"
#include "Engine/CorvaneEngine.h"
#include "Platform/ProcessSnapshotCache.h"
#include "Platform/linux/LinuxCpuTicks.h"
#include "Platform/linux/TextFiles.h"
#include "tests/fakes/FakePlatformEngines.h"
#include "tests/fakes/FakeServices.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using namespace corvane;
using bench::BenchEngine;
using bench::plainProcWalk;
using bench::processCPUSeconds;

// The peer: one read of the per-processor counters, the least a tick has to do. Read and parsed
// directly: the tick's own reader hands out a read a few milliseconds old, which would be no peer.
double peerCPUSecondsPerRead(std::int64_t iterations) {
    const double start = processCPUSeconds();
    for (std::int64_t i = 0; i < iterations; ++i) {
        auto text = readSmallFile("/proc/stat", 1 << 20);
        benchmark::DoNotOptimize(text ? parseProcStat(*text) : std::nullopt);
    }
    return (processCPUSeconds() - start) / static_cast<double>(iterations);
}

void report(benchmark::State& state, double subjectCPUSeconds, double peerCPUSeconds) {
    state.counters["cpu_us"] = subjectCPUSeconds * 1e6;
    state.counters["peer_cpu_us"] = peerCPUSeconds * 1e6;
    state.counters["ratio_vs_peer"] = peerCPUSeconds > 0 ? subjectCPUSeconds / peerCPUSeconds : 0;
    // Share of one core at one tick per second.
    state.counters["core_share_at_1Hz_pct"] = subjectCPUSeconds * 100.0;
}

template <typename Operation> double cpuSecondsPerCall(std::int64_t iterations, Operation operation) {
    const double start = processCPUSeconds();
    for (std::int64_t i = 0; i < iterations; ++i) operation();
    return (processCPUSeconds() - start) / static_cast<double>(iterations);
}

void BM_RefreshTick(benchmark::State& state) {
    BenchEngine bench(app::linuxServices());
    const double start = processCPUSeconds();
    for (auto _ : state) bench.engine->refreshTick();
    const std::int64_t n = state.iterations();
    const double perTick = (processCPUSeconds() - start) / static_cast<double>(n);
    report(state, perTick, peerCPUSecondsPerRead(n));
    // Where a tick's time goes: each of its platform samples alone.
    const Services& services = app::linuxServices();
    state.counters["soc_power_us"] =
        1e6 * cpuSecondsPerCall(n, [&] { benchmark::DoNotOptimize(services.power().sampleClusterPower()); });
    state.counters["memory_us"] =
        1e6 * cpuSecondsPerCall(n, [&] { benchmark::DoNotOptimize(services.memory().sampleSystemMemory()); });
    state.counters["nand_us"] =
        1e6 * cpuSecondsPerCall(n, [&] { benchmark::DoNotOptimize(services.memory().sampleNANDWear()); });
    state.counters["battery_us"] =
        1e6 * cpuSecondsPerCall(n, [&] { benchmark::DoNotOptimize(services.battery().sampleBatteryState()); });
    state.counters["usb_power_us"] =
        1e6 * cpuSecondsPerCall(n, [&] { benchmark::DoNotOptimize(services.display().sampleUSBPower()); });
}
BENCHMARK(BM_RefreshTick)->Unit(benchmark::kMicrosecond);

// Per-processor counters that move on every read, so each tick has a share to compute.
class MovingTicks final : public CpuTickSource {
public:
    std::optional<std::vector<ProcessorTicks>> processorTicks() override {
        ++ticks_.front().user;
        ++ticks_.back().idle;
        return ticks_;
    }

private:
    std::vector<ProcessorTicks> ticks_ = std::vector<ProcessorTicks>(16);
};

// The tests' platform fake, answering instantly with fixed values and logging nothing, so the engine's
// own bookkeeping is all that is measured.
Services instantServices() {
    const auto instant = std::make_shared<testing::FakePlatformEngines>();
    instant->recordsCalls = false;
    instant->clusterPower = {.ecpuMilliwatts = 100};
    instant->systemMemory = {.totalRAMBytes = 1 << 30, .activeBytes = 1 << 28};
    instant->hottest = 45.0;
    instant->usbPower = {.adapterDescription = "None"};
    Services services = testing::fakeServices(instant, nullptr, nullptr);
    const auto ticks = std::make_shared<MovingTicks>();
    services.cpuTicks = [ticks]() -> CpuTickSource& { return *ticks; };
    return services;
}

// The engine's own share of a tick (assignments, histories, notifications to one observer).
void BM_RefreshTickEngineOnly(benchmark::State& state) {
    BenchEngine owner(instantServices());
    CorvaneEngine& engine = *owner.engine;
    int notifications = 0;
    engine.subscribe([&](EngineProperty) { ++notifications; });
    const double start = processCPUSeconds();
    for (auto _ : state) engine.refreshTick();
    const double perTick = (processCPUSeconds() - start) / static_cast<double>(state.iterations());
    report(state, perTick, peerCPUSecondsPerRead(state.iterations()));
    benchmark::DoNotOptimize(notifications);
}
BENCHMARK(BM_RefreshTickEngineOnly)->Unit(benchmark::kMicrosecond);

// About a thousand (or more) extra processes of our own for the scans to walk; each only sleeps, and each
// dies with this process should it be killed before reaping them.
class Sleepers {
public:
    explicit Sleepers(int count) {
        const pid_t parent = ::getpid();
        for (int i = 0; i < count; ++i) {
            const pid_t pid = ::fork();
            if (pid == 0) {
                ::prctl(PR_SET_PDEATHSIG, SIGKILL);
                if (::getppid() != parent) ::_exit(0);
                ::prctl(PR_SET_NAME, "bench-sleeper");
                for (;;) ::pause();
            }
            if (pid < 0) break;
            pids_.push_back(pid);
        }
    }
    ~Sleepers() {
        for (pid_t pid : pids_) ::kill(pid, SIGKILL);
        for (pid_t pid : pids_) {
            while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {}
        }
    }
    Sleepers(const Sleepers&) = delete;
    Sleepers& operator=(const Sleepers&) = delete;
    std::size_t size() const { return pids_.size(); }

private:
    std::vector<pid_t> pids_;
};

void BM_RefreshAllWithManyProcesses(benchmark::State& state) {
    const Sleepers extra(1000);
    BenchEngine bench(app::linuxServices());
    double subject = 0;
    double peer = 0;
    for (auto _ : state) {
        // Refreshes close together share one walk of /proc; apart, as user actions are, each walks.
        state.PauseTiming();
        std::this_thread::sleep_for(ProcessSnapshotCache::kDefaultMaxAge + std::chrono::milliseconds(50));
        state.ResumeTiming();
        const double start = processCPUSeconds();
        bench.engine->refreshAll();
        const double middle = processCPUSeconds();
        benchmark::DoNotOptimize(plainProcWalk());
        peer += processCPUSeconds() - middle;
        subject += middle - start;
    }
    const double n = static_cast<double>(state.iterations());
    report(state, subject / n, peer / n);
    state.counters["extra_processes"] = static_cast<double>(extra.size());
}
BENCHMARK(BM_RefreshAllWithManyProcesses)->Iterations(12)->Unit(benchmark::kMillisecond);

struct CommandCost {
    double wallSeconds = 0;
    double cpuSeconds = 0; // the child's user + system time
};

CommandCost runWhole(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    const auto begin = std::chrono::steady_clock::now();
    pid_t pid = -1;
    CommandCost cost;
    if (::posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, args.data(), environ) == 0) {
        int status = 0;
        rusage usage{};
        while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {}
        cost.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                          static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    }
    posix_spawn_file_actions_destroy(&actions);
    cost.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    return cost;
}

// Alternately the status command and ps, so both see the same machine; the figure is their CPU time.
void BM_StatusCommandVersusPs(benchmark::State& state) {
    const Sleepers extra(static_cast<int>(state.range(0)));
    CommandCost status;
    CommandCost ps;
    for (auto _ : state) {
        const auto a = runWhole({CORVANE_EXECUTABLE, "status"});
        const auto b = runWhole({"/bin/ps", "-e", "-o", "pid,rss,comm"});
        status.wallSeconds += a.wallSeconds;
        status.cpuSeconds += a.cpuSeconds;
        ps.wallSeconds += b.wallSeconds;
        ps.cpuSeconds += b.cpuSeconds;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["extra_processes"] = static_cast<double>(extra.size());
    state.counters["status_cpu_ms"] = status.cpuSeconds / n * 1e3;
    state.counters["ps_cpu_ms"] = ps.cpuSeconds / n * 1e3;
    state.counters["cpu_ratio_vs_ps"] = ps.cpuSeconds > 0 ? status.cpuSeconds / ps.cpuSeconds : 0;
    // Shown, not compared: the status command waits out its power measuring window.
    state.counters["status_wall_ms"] = status.wallSeconds / n * 1e3;
}
BENCHMARK(BM_StatusCommandVersusPs)
    ->ArgName("extra")
    ->Arg(0)
    ->Arg(1000)
    ->Arg(5000)
    ->Iterations(20)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

BENCHMARK_MAIN();
