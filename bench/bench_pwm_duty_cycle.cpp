// The `corvane pwm` command against `cpulimit -l`, run the same way in the same session: each caps a busy
// child of ours (one thread, or four) at 10, 25, 50 and 75 %, on an idle machine and with every CPU kept busy
// by further children. The percent is of wall time the process runs, so a four-thread target is asked for it
// on each thread (cpulimit, which counts CPU summed over threads, is given four times the percent). Printed:
// the share of wall time each target thread got, and the CPU each limiter spent doing it.
#include "tests/ChildProcess.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kWarmUp = std::chrono::seconds(1);
constexpr auto kMeasure = std::chrono::seconds(5);
const std::string kBusy = std::string(CORVANE_TEST_HELPER_DIR) + "/busy_threads";
const std::string kCpulimit = "/usr/bin/cpulimit";

// Starts argv with standard output on a pipe (or /dev/null); returns its pid, or -1.
pid_t start(const std::vector<std::string>& argv, int* output = nullptr) {
    int fds[2] = {-1, -1};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (output && pipe2(fds, O_CLOEXEC) == 0) {
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    }
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const pid_t pid = corvane::testing::spawnChild(argv, actions);
    posix_spawn_file_actions_destroy(&actions);
    if (fds[1] >= 0) close(fds[1]);
    if (output) *output = fds[0];
    return pid;
}

// Waits for the first line on fd (the busy helper's "ready", the tool's "Capped ..." line) and closes it.
void awaitLine(int fd) {
    if (fd < 0) return;
    pollfd p{fd, POLLIN, 0};
    char c = 0;
    while (poll(&p, 1, 5000) > 0 && read(fd, &c, 1) == 1 && c != '\n') {
    }
    close(fd);
}

double seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; }

// CPU seconds the process spent, reaping it after the signal (its reaped children included).
double endAndReap(pid_t pid, int signal) {
    kill(pid, signal);
    int status = 0;
    rusage usage{};
    while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double ticksOf(pid_t pid) { return static_cast<double>(corvane::testing::processCpuTicks(pid)); }

struct Result {
    double share = -1;      // % of wall time per target thread
    double limiterCpu = -1; // limiter CPU as % of one CPU over its run
};

enum class Tool { corvane, cpulimit };

Result capped(Tool tool, int percent, int threads) {
    int ready = -1;
    const pid_t target = start({kBusy, std::to_string(threads - 1)}, &ready);
    awaitLine(ready);
    Result result;
    if (target < 0) return result;
    const std::string pid = std::to_string(target);
    int printed = -1;
    const auto begun = Clock::now();
    const pid_t limiter = tool == Tool::corvane
                              ? start({CORVANE_EXECUTABLE, "pwm", pid, std::to_string(percent)}, &printed)
                              : start({kCpulimit, "-l", std::to_string(percent * threads), "-p", pid});
    if (limiter > 0) {
        awaitLine(printed);
        std::this_thread::sleep_for(kWarmUp);
        const double before = ticksOf(target);
        const auto from = Clock::now();
        std::this_thread::sleep_for(kMeasure);
        const double ticks = ticksOf(target) - before;
        const double wall = std::chrono::duration<double>(Clock::now() - from).count();
        result.share = 100.0 * ticks / (wall * static_cast<double>(sysconf(_SC_CLK_TCK)) * threads);
        // Both continue their target and leave on SIGTERM.
        const double cpu = endAndReap(limiter, SIGTERM);
        result.limiterCpu = 100.0 * cpu / std::chrono::duration<double>(Clock::now() - begun).count();
    }
    kill(target, SIGCONT);
    endAndReap(target, SIGKILL);
    return result;
}

void printRow(const char* load, int threads, int percent, const Result& ours, const Result& theirs) {
    std::printf("%-5s %7d %6d %% | %7.2f %% %+7.2f pp %7.3f %% | %7.2f %% %+7.2f pp %7.3f %% | %6.2f\n", load, threads,
                percent, ours.share, ours.share - percent, ours.limiterCpu, theirs.share, theirs.share - percent,
                theirs.limiterCpu, theirs.limiterCpu > 0 ? ours.limiterCpu / theirs.limiterCpu : 0.0);
    std::fflush(stdout);
}

} // namespace

int main() {
    struct stat info {};
    if (stat(kBusy.c_str(), &info) != 0 || stat(kCpulimit.c_str(), &info) != 0) {
        std::fprintf(stderr, "needs %s (built with the tests) and %s\n", kBusy.c_str(), kCpulimit.c_str());
        return 1;
    }
    const long cpus = sysconf(_SC_NPROCESSORS_ONLN);
    std::printf("corvane pwm vs cpulimit -l, %lld s measured after %lld s warm-up, %ld CPUs.\n"
                "share: %% of wall time each target thread ran; limiter CPU: %% of one CPU over its run.\n",
                static_cast<long long>(kMeasure.count()), static_cast<long long>(kWarmUp.count()), cpus);
    std::printf("%-5s %7s %8s | %9s %10s %9s | %9s %10s %9s | %s\n", "load", "threads", "request", "corvane",
                "error", "CPU", "cpulimit", "error", "CPU", "CPU corvane/cpulimit");
    for (const bool busy : {false, true}) {
        std::vector<pid_t> load;
        if (busy) {
            for (long i = 0; i < cpus; ++i) load.push_back(start({kBusy}));
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
        for (int threads : {1, 4}) {
            for (int percent : {10, 25, 50, 75}) {
                const Result ours = capped(Tool::corvane, percent, threads);
                const Result theirs = capped(Tool::cpulimit, percent, threads);
                printRow(busy ? "busy" : "idle", threads, percent, ours, theirs);
            }
        }
        for (pid_t pid : load) endAndReap(pid, SIGKILL);
    }
    return 0;
}
