// Cost of the engine's refreshes on the real platform engines, and of the whole status command,
// each reported as a ratio against a peer measured in the same run:
//   refreshTick  vs one read of the per-processor tick counters (the floor of any tick)
//   refreshAll   vs the same floor, with ~1,000 extra sleeping children of this process present
//   corvane status vs ps -e -o pid,rss,comm, both run as whole commands
#include "Engine/CorvaneEngine.h"
#include "Engine/GLibEventLoop.h"
#include "Platform/linux/LinuxCpuTicks.h"

#include <benchmark/benchmark.h>
#include <glib.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace {

using namespace corvane;

double threadCPUSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

struct BenchEngine {
    GMainContext* context = g_main_context_new();
    std::string folder;
    std::unique_ptr<CorvaneEngine> engine;

    BenchEngine() {
        std::string pattern = (std::filesystem::temp_directory_path() / "corvane-bench-XXXXXX").string();
        folder = ::mkdtemp(pattern.data()) != nullptr ? pattern : "/tmp";
        // The timer is registered on a private context that nobody iterates, so only the bench ticks.
        engine = CorvaneEngine::create(sharedPlatformEnginesHandle(),
                                       std::make_shared<FileUserDefaults>(folder + "/settings.ini"),
                                       std::make_shared<GLibEventLoop>(context));
    }
    ~BenchEngine() {
        engine.reset();
        g_main_context_unref(context);
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
};

// The peer: one read of the per-processor counters, the least a tick has to do.
double peerCPUSecondsPerRead(std::int64_t iterations) {
    LinuxCpuTicks ticks;
    const double start = threadCPUSeconds();
    for (std::int64_t i = 0; i < iterations; ++i) benchmark::DoNotOptimize(ticks.processorTicks());
    return (threadCPUSeconds() - start) / static_cast<double>(iterations);
}

void report(benchmark::State& state, double subjectCPUSeconds, double peerCPUSeconds) {
    state.counters["cpu_us"] = subjectCPUSeconds * 1e6;
    state.counters["peer_cpu_us"] = peerCPUSeconds * 1e6;
    state.counters["ratio_vs_peer"] = peerCPUSeconds > 0 ? subjectCPUSeconds / peerCPUSeconds : 0;
    // Share of one core at one tick per second.
    state.counters["core_share_at_1Hz_pct"] = subjectCPUSeconds * 100.0;
}

template <typename Operation> double cpuSecondsPerCall(std::int64_t iterations, Operation operation) {
    const double start = threadCPUSeconds();
    for (std::int64_t i = 0; i < iterations; ++i) operation();
    return (threadCPUSeconds() - start) / static_cast<double>(iterations);
}

void BM_RefreshTick(benchmark::State& state) {
    BenchEngine bench;
    const double start = threadCPUSeconds();
    for (auto _ : state) bench.engine->refreshTick();
    const std::int64_t n = state.iterations();
    const double perTick = (threadCPUSeconds() - start) / static_cast<double>(n);
    report(state, perTick, peerCPUSecondsPerRead(n));
    // Where a tick's time goes: each of its platform samples alone.
    PlatformEngines& platform = sharedPlatformEngines();
    state.counters["soc_power_us"] = 1e6 * cpuSecondsPerCall(n, [&] { benchmark::DoNotOptimize(platform.sampleClusterPower()); });
    state.counters["memory_us"] = 1e6 * cpuSecondsPerCall(n, [&] { benchmark::DoNotOptimize(platform.sampleSystemMemory()); });
    state.counters["nand_us"] = 1e6 * cpuSecondsPerCall(n, [&] { benchmark::DoNotOptimize(platform.sampleNANDWear()); });
    state.counters["battery_us"] = 1e6 * cpuSecondsPerCall(n, [&] { benchmark::DoNotOptimize(platform.sampleBatteryState()); });
    state.counters["usb_power_us"] = 1e6 * cpuSecondsPerCall(n, [&] { benchmark::DoNotOptimize(platform.sampleUSBPower()); });
}
BENCHMARK(BM_RefreshTick)->Unit(benchmark::kMicrosecond);

// Answers instantly with fixed values, so the engine's own bookkeeping is all that is measured.
class InstantPlatform final : public PlatformEngines {
public:
    ClusterPowerSample sampleClusterPower() override { return {.ecpuMilliwatts = 100}; }
    SystemMemoryTelemetry sampleSystemMemory() override { return {.totalRAMBytes = 1 << 30, .activeBytes = 1 << 28}; }
    NANDWearTelemetry sampleNANDWear() override { return {}; }
    std::vector<ProcessFootprint> sampleProcessFootprints(std::int64_t) override { return {}; }
    std::vector<LeakAlert> detectMemoryLeaks() override { return {}; }
    CommandResult purgeInactiveRAM() override { return {}; }
    BatteryPMUState sampleBatteryState() override { return {}; }
    void setChargeLimit(std::int64_t) override {}
    std::int64_t batteryChargeLimit() override { return 80; }
    USBPowerTelemetry sampleUSBPower() override { return {.adapterDescription = "None"}; }
    std::vector<USBDeviceTelemetry> detectUSBDevices() override { return {}; }
    std::vector<ScreenEDRMetrics> getScreenEDRMetrics() override { return {}; }
    bool isEDRClampedOnBattery() override { return true; }
    void setEDRClamping(bool) override {}
    std::vector<DetectedVirtualMachine> detectRunningVMs() override { return {}; }
    void triggerLiveReclamation(const DetectedVirtualMachine&, ReclamationCompletion) override {}
    void checkCurrentStatus() override {}
    bool isZeroDarkWakeEnabled() override { return false; }
    bool isAWDLGated() override { return false; }
    OperationResult setZeroDarkWakeSleep(bool) override { return {}; }
    OperationResult setAWDLGated(bool) override { return {}; }
    bool pinToECores(Pid) override { return false; }
    bool unpinFromECores(Pid) override { return false; }
    void stopPWMDutyCycle(Pid) override {}
    bool isLaunchAtStartupEnabled() override { return false; }
    std::optional<std::vector<ProcessorTicks>> processorTicks() override {
        ++ticks_.front().user;
        ++ticks_.back().idle;
        return ticks_;
    }

    void setPWMDutyCycle(Pid, std::int64_t) override {}
    bool suspendProcess(Pid) override { return false; }
    bool resumeProcess(Pid) override { return false; }
    bool thermalChargePauseEnabled() override { return true; }
    void setThermalChargePauseEnabled(bool) override {}

private:
    std::vector<ProcessorTicks> ticks_ = std::vector<ProcessorTicks>(16);
};

// The engine's own share of a tick (assignments, histories, notifications to one observer).
void BM_RefreshTickEngineOnly(benchmark::State& state) {
    GMainContext* context = g_main_context_new();
    auto engine = CorvaneEngine::create(std::make_shared<InstantPlatform>(),
                                        std::make_shared<FileUserDefaults>("/nonexistent/corvane/settings.ini"),
                                        std::make_shared<GLibEventLoop>(context));
    int notifications = 0;
    engine->subscribe([&](EngineProperty) { ++notifications; });
    const double start = threadCPUSeconds();
    for (auto _ : state) engine->refreshTick();
    const double perTick = (threadCPUSeconds() - start) / static_cast<double>(state.iterations());
    report(state, perTick, peerCPUSecondsPerRead(state.iterations()));
    benchmark::DoNotOptimize(notifications);
    engine.reset();
    g_main_context_unref(context);
}
BENCHMARK(BM_RefreshTickEngineOnly)->Unit(benchmark::kMicrosecond);

void BM_RefreshAllWithManyProcesses(benchmark::State& state) {
    BenchEngine bench;
    const double start = threadCPUSeconds();
    for (auto _ : state) bench.engine->refreshAll();
    const double perRefresh = (threadCPUSeconds() - start) / static_cast<double>(state.iterations());
    report(state, perRefresh, peerCPUSecondsPerRead(state.iterations()));
}
BENCHMARK(BM_RefreshAllWithManyProcesses)->Unit(benchmark::kMillisecond);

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

void BM_StatusCommandVersusPs(benchmark::State& state) {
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
    state.counters["status_wall_ms"] = status.wallSeconds / n * 1e3;
    state.counters["ps_wall_ms"] = ps.wallSeconds / n * 1e3;
    state.counters["wall_ratio_vs_ps"] = ps.wallSeconds > 0 ? status.wallSeconds / ps.wallSeconds : 0;
    state.counters["cpu_ratio_vs_ps"] = ps.cpuSeconds > 0 ? status.cpuSeconds / ps.cpuSeconds : 0;
}
BENCHMARK(BM_StatusCommandVersusPs)->Unit(benchmark::kMillisecond)->UseRealTime();

// About a thousand extra processes of our own for the scans to walk; each only sleeps.
std::vector<pid_t> startSleepers(int count) {
    std::vector<pid_t> sleepers;
    for (int i = 0; i < count; ++i) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            for (;;) ::pause();
        }
        if (pid < 0) break;
        sleepers.push_back(pid);
    }
    return sleepers;
}

void stopSleepers(const std::vector<pid_t>& sleepers) {
    for (pid_t pid : sleepers) ::kill(pid, SIGKILL);
    for (pid_t pid : sleepers) {
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {}
    }
}

} // namespace

int main(int argc, char** argv) {
    const auto sleepers = startSleepers(1000);
    benchmark::Initialize(&argc, argv);
    if (!benchmark::ReportUnrecognizedArguments(argc, argv)) benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    stopSleepers(sleepers);
    return 0;
}
