// Caps a spinning child at several duty cycles, with our scheduler and with cpulimit in the same run, and
// prints the CPU share each child actually got and the CPU each limiter spent doing it.
#include "Platform/linux/LinuxProcessControl.h"
#include "Platform/linux/LinuxResumeGuard.h"
#include "Subsystems/ThreadScheduler.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kWarmUp = std::chrono::seconds(1);
constexpr auto kMeasure = std::chrono::seconds(10);

volatile unsigned long g_sink = 0;

pid_t spinner() {
    const pid_t child = fork();
    if (child == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        for (;;) g_sink = g_sink + 1;
    }
    return child;
}

void reap(pid_t pid, rusage* usage = nullptr) {
    kill(pid, SIGKILL);
    int status = 0;
    rusage ignored{};
    while (wait4(pid, &status, 0, usage ? usage : &ignored) < 0 && errno == EINTR) {
    }
}

double ticksOf(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    double total = 0;
    for (int index = 3; fields >> field && index <= 15; ++index) {
        if (index >= 14) total += std::stod(field);
    }
    return total;
}

// Share of one CPU the child got over the measuring window.
double measureShare(pid_t pid) {
    std::this_thread::sleep_for(kWarmUp);
    const double before = ticksOf(pid);
    const auto start = Clock::now();
    std::this_thread::sleep_for(kMeasure);
    const double ticks = ticksOf(pid) - before;
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    return 100.0 * ticks / (wall * static_cast<double>(sysconf(_SC_CLK_TCK)));
}

double seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; }

double ownCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

struct Result {
    double share;
    double limiterCpu;
};

Result ours(int percent) {
    const pid_t child = spinner();
    Result result{};
    {
        corvane::ThreadSchedulerEngine engine(std::make_shared<corvane::LinuxProcessControl>(),
                                              std::make_shared<corvane::LinuxResumeGuard>());
        const double cpuBefore = ownCpuSeconds();
        engine.setPWMDutyCycle(child, percent);
        result.share = measureShare(child);
        result.limiterCpu = ownCpuSeconds() - cpuBefore;
    }
    reap(child);
    return result;
}

Result cpulimit(int percent) {
    const pid_t child = spinner();
    const std::string limit = std::to_string(percent), target = std::to_string(child);
    const char* argv[] = {"/usr/bin/cpulimit", "-l", limit.c_str(), "-p", target.c_str(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t limiter = 0;
    Result result{-1, -1};
    if (posix_spawn(&limiter, argv[0], &actions, nullptr, const_cast<char**>(argv), environ) == 0) {
        result.share = measureShare(child);
        rusage usage{};
        reap(limiter, &usage);
        result.limiterCpu = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    }
    posix_spawn_file_actions_destroy(&actions);
    kill(child, SIGCONT);
    reap(child);
    return result;
}

} // namespace

int main() {
    std::printf("Duty-cycle cap of a spinning child, %lld s per run after %lld s warm-up (share of one CPU)\n",
                static_cast<long long>(kMeasure.count()), static_cast<long long>(kWarmUp.count()));
    std::printf("%-8s | %-10s %-9s %-12s | %-10s %-9s %-12s | %s\n", "request", "ours", "error", "limiter CPU",
                "cpulimit", "error", "limiter CPU", "CPU ours/cpulimit");
    for (int percent : {10, 25, 50}) {
        const Result a = ours(percent);
        const Result b = cpulimit(percent);
        std::printf("%6d %% | %8.2f %% %+7.2f pp %9.3f s | %8.2f %% %+7.2f pp %9.3f s | %.2f\n", percent, a.share,
                    a.share - percent, a.limiterCpu, b.share, b.share - percent, b.limiterCpu,
                    b.limiterCpu > 0 ? a.limiterCpu / b.limiterCpu : 0.0);
        std::fflush(stdout);
    }
    return 0;
}
