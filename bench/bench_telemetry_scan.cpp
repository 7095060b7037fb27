// The process walk, the footprint scan and one SoC power sample, each beside a peer doing the same kind of
// work, measured alternately in the same run, with about a thousand extra sleeping processes (children of
// this benchmark) on the machine:
//   process snapshot  vs a plain walk of /proc reading each process's stat file (the least a walk does)
//   footprint scan    vs ps -e -o pid,rss,comm (CPU time of the child, from wait4)
//   power sample      vs one read of the per-processor tick counters it is computed from
#include "bench/BenchSupport.h"
#include "Platform/linux/LinuxCpuTicks.h"
#include "Platform/linux/LinuxIOReport.h"
#include "Platform/linux/LinuxMemoryStatistics.h"
#include "Platform/linux/LinuxProcessTable.h"
#include "Platform/linux/LinuxRegistry.h"
#include "Subsystems/MemoryNANDMonitor.h"
#include "Subsystems/SoCPowerTelemetry.h"
#include "Subsystems/ThreadScheduler.h"

#include <benchmark/benchmark.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <iostream>
#include <spawn.h>
#include <sstream>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

using namespace corvane;

namespace {

using bench::plainProcWalk;
using bench::processCPUSeconds;

constexpr int kExtraProcesses = 1000;

class InertProcessControl final : public ProcessControl {
public:
    OpenedProcess open(Pid) override { return {nullptr, "no such process"}; }
    std::unique_ptr<ForegroundWait> foregroundWait() override { return nullptr; }
    bool setBackgroundPriority(Pid, bool) override { return false; }
    bool isBackgroundPriority(Pid) override { return false; }
    bool setBackgroundTaskRole(Pid) override { return false; }
    Pid ownPid() override { return ::getpid(); }
};

pid_t spawnQuiet(std::vector<std::string> argv) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// CPU seconds (user + system) of one whole ps run; negative when it could not be started.
double psCPUSeconds() {
    const pid_t pid = spawnQuiet({"/bin/ps", "-e", "-o", "pid,rss,comm"});
    if (pid <= 0) return -1;
    int status = 0;
    rusage usage{};
    while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {}
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Sleeping children of our own; killed and reaped on destruction.
struct Sleepers {
    std::vector<pid_t> pids;
    explicit Sleepers(int count) {
        for (int i = 0; i < count; ++i) {
            const pid_t pid = spawnQuiet({"/bin/sleep", "300"});
            if (pid > 0) pids.push_back(pid);
        }
    }
    ~Sleepers() {
        for (pid_t pid : pids) ::kill(pid, SIGKILL);
        for (pid_t pid : pids) {
            while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {}
        }
    }
};

void report(benchmark::State& state, const char* subject, double subjectSeconds, const char* peer, double peerSeconds) {
    const double n = static_cast<double>(state.iterations());
    if (n == 0) return;
    state.counters[std::string(subject) + "_cpu_us"] = subjectSeconds / n * 1e6;
    state.counters[std::string(peer) + "_cpu_us"] = peerSeconds / n * 1e6;
    state.counters["cpu_ratio_vs_peer"] = peerSeconds > 0 ? subjectSeconds / peerSeconds : 0;
}

// Each iteration runs the subject and then the peer, so both see the same machine.
template <typename Subject, typename Peer>
void alternately(benchmark::State& state, const char* subjectName, Subject subject, const char* peerName, Peer peer) {
    double subjectSeconds = 0, peerSeconds = 0;
    for (auto _ : state) {
        const double start = processCPUSeconds();
        benchmark::DoNotOptimize(subject());
        const double middle = processCPUSeconds();
        benchmark::DoNotOptimize(peer());
        peerSeconds += processCPUSeconds() - middle;
        subjectSeconds += middle - start;
    }
    report(state, subjectName, subjectSeconds, peerName, peerSeconds);
}

void BM_ProcessSnapshotVersusPlainWalk(benchmark::State& state) {
    LinuxProcessTable table;
    alternately(
        state, "snapshot", [&] { return table.snapshot(); }, "plain_walk", plainProcWalk);
}

void BM_FootprintScanVersusPs(benchmark::State& state) {
    ThreadSchedulerEngine scheduler(std::make_shared<InertProcessControl>());
    MemoryNANDMonitorEngine engine(std::make_shared<LinuxMemoryStatistics>(), std::make_shared<LinuxProcessTable>(),
                                   std::make_shared<LinuxRegistry>(), nullptr, std::make_shared<SystemClock>(),
                                   scheduler);
    double subject = 0, peer = 0;
    for (auto _ : state) {
        const double start = processCPUSeconds();
        benchmark::DoNotOptimize(engine.sampleProcessFootprints(25));
        subject += processCPUSeconds() - start;
        const double ps = psCPUSeconds();
        if (ps < 0) {
            state.SkipWithError("ps could not be started");
            break;
        }
        peer += ps;
    }
    report(state, "scan", subject, "ps", peer);
}

void BM_ClusterPowerSampleVersusTickRead(benchmark::State& state) {
    std::ostringstream quiet;
    SoCPowerTelemetryEngine engine(loadLinuxIOReport(), std::make_shared<LinuxCpuTicks>(),
                                   std::make_shared<SystemClock>(), &quiet);
    LinuxCpuTicks ticks;
    alternately(
        state, "power_sample", [&] { return engine.sampleClusterPower(); }, "tick_read",
        [&] { return ticks.processorTicks(); });
}

BENCHMARK(BM_ProcessSnapshotVersusPlainWalk)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_FootprintScanVersusPs)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_ClusterPowerSampleVersusTickRead)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    Sleepers extra(kExtraProcesses);
    std::cout << "extra sleeping processes: " << extra.pids.size() << "\n";
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
