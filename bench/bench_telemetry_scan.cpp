// The footprint scan and one power sample, each beside `ps -e -o pid,rss,comm` run in the same process,
// with about a thousand extra sleeping processes (children of this benchmark) on the machine.
#include "Platform/linux/LinuxCpuTicks.h"
#include "Platform/linux/LinuxIOReport.h"
#include "Platform/linux/LinuxMemoryStatistics.h"
#include "Platform/linux/LinuxProcessTable.h"
#include "Platform/linux/LinuxRegistry.h"
#include "Subsystems/MemoryNANDMonitor.h"
#include "Subsystems/SoCPowerTelemetry.h"
#include "Subsystems/ThreadScheduler.h"

#include <benchmark/benchmark.h>

#include <csignal>
#include <fcntl.h>
#include <iomanip>
#include <iostream>
#include <map>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

using namespace corvane;

namespace {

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
        for (pid_t pid : pids) ::waitpid(pid, nullptr, 0);
    }
};

void BM_PsCommand(benchmark::State& state) {
    for (auto _ : state) {
        const pid_t pid = spawnQuiet({"/bin/ps", "-e", "-o", "pid,rss,comm"});
        if (pid <= 0) {
            state.SkipWithError("ps could not be started");
            break;
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
    }
}

void BM_FootprintScan(benchmark::State& state) {
    ThreadSchedulerEngine scheduler(std::make_shared<InertProcessControl>());
    MemoryNANDMonitorEngine engine(std::make_shared<LinuxMemoryStatistics>(), std::make_shared<LinuxProcessTable>(),
                                   std::make_shared<LinuxRegistry>(), systemCommandRunner(),
                                   std::make_shared<SystemClock>(), scheduler);
    for (auto _ : state) benchmark::DoNotOptimize(engine.sampleProcessFootprints(25));
}

void BM_ClusterPowerSample(benchmark::State& state) {
    std::ostringstream quiet;
    SoCPowerTelemetryEngine engine(loadLinuxIOReport(), std::make_shared<LinuxCpuTicks>(),
                                   std::make_shared<SystemClock>(), &quiet);
    for (auto _ : state) benchmark::DoNotOptimize(engine.sampleClusterPower());
}

BENCHMARK(BM_PsCommand)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_FootprintScan)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_ClusterPowerSample)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

// Console output plus the ratios against ps, measured in this same run.
class RatioReporter final : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> secondsPerIteration;
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs) {
            if (run.iterations > 0) {
                secondsPerIteration[run.benchmark_name()] =
                    run.real_accumulated_time / static_cast<double>(run.iterations);
            }
        }
    }
};

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    Sleepers extra(kExtraProcesses);
    std::cout << "extra sleeping processes: " << extra.pids.size() << "\n";
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    const auto& t = reporter.secondsPerIteration;
    const auto find = [&](const std::string& name) {
        for (const auto& [key, seconds] : t) {
            if (key.rfind(name, 0) == 0) return seconds;
        }
        return 0.0;
    };
    const double ps = find("BM_PsCommand"), scan = find("BM_FootprintScan"), power = find("BM_ClusterPowerSample");
    if (ps > 0) {
        std::cout << std::fixed << std::setprecision(3) << "footprint scan / ps: " << scan / ps
                  << " (target <= 0.5)\n"
                  << "power sample / ps: " << power / ps << "; power sample " << power * 1e3
                  << " ms (target < 0.5 ms)\n";
    }
    return 0;
}
