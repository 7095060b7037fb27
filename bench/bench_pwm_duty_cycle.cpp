// The `corvane pwm` command against `cpulimit -l`, run the same way in the same session on busy children of
// ours: 1, 4 or 16 threads, capped at 5 to 90 %, on an idle machine, with every CPU busy (`stress-ng --cpu`
// one per CPU) and with twice as many busy loops as CPUs; and a target whose own demand varies (busy half a
// second, idle half a second). The percent is of wall time each thread runs, so cpulimit, which counts CPU
// summed over threads, is given the percent times the threads. Per row: the share asked; the share the
// target gets uncapped under that load (measured once per load, threads and target); the share each limiter
// achieved, and its error against min(asked, uncapped); and the CPU each limiter spent.
//
//   bench_pwm_duty_cycle [--threads 1,4,16] [--percent 5,10,25,50,75,90] [--load idle,busy,double]
//                        [--target steady,varying] [--measure 10] [--warmup 2] [--repeat 1] [--floor 0]
//
// Under load what a target gets uncapped differs from run to run by more than the error looked for. With
// --repeat N each row runs N times, each time as an uncapped run of its own followed by both limiters, and
// shows the means, with the lowest and highest uncapped share beside them.
//
// With --floor 1 each row also runs the least limiter that keeps the fixed 100 ms period (a continue and a
// stop through a pidfd each period, nothing else; tests/helpers/fixed_period_limiter.cpp) and shows its CPU:
// no limiter that keeps the period can spend less in that row.
#include "tests/ChildProcess.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dirent.h>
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
const std::string kBusy = std::string(CORVANE_TEST_HELPER_DIR) + "/busy_threads";
const std::string kFloor = std::string(CORVANE_TEST_HELPER_DIR) + "/fixed_period_limiter";
const std::string kCpulimit = "/usr/bin/cpulimit";
const std::string kStress = "/usr/bin/stress-ng";

struct Options {
    std::vector<int> threads{1, 4, 16};
    std::vector<int> percents{5, 10, 25, 50, 75, 90};
    std::vector<std::string> loads{"idle", "busy", "double"};
    std::vector<std::string> targets{"steady", "varying"};
    double measure = 10;
    double warmUp = 2;
    int repeat = 1;
    bool floor = false;
};

std::vector<std::string> split(const char* text) {
    std::vector<std::string> parts;
    std::string part;
    for (const char* c = text;; ++c) {
        if (*c == ',' || *c == '\0') {
            if (!part.empty()) parts.push_back(part);
            part.clear();
            if (*c == '\0') break;
        } else {
            part += *c;
        }
    }
    return parts;
}

std::vector<int> numbers(const char* text) {
    std::vector<int> values;
    for (const auto& part : split(text)) values.push_back(std::atoi(part.c_str()));
    return values;
}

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
    while (poll(&p, 1, 5000) > 0 && read(fd, &c, 1) == 1 && c != '\n') {}
    close(fd);
}

double seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; }

// CPU seconds the process spent, reaping it after the signal (its reaped children included).
double endAndReap(pid_t pid, int signal) {
    kill(pid, signal);
    int status = 0;
    rusage usage{};
    while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {}
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// CPU the process has consumed, in ns: the first field of each thread's schedstat.
double consumedNs(pid_t pid) {
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    double total = 0;
    if (DIR* dir = opendir(tasks.c_str())) {
        while (const dirent* entry = readdir(dir)) {
            if (entry->d_name[0] == '.') continue;
            const std::string path = tasks + "/" + entry->d_name + "/schedstat";
            if (FILE* file = std::fopen(path.c_str(), "r")) {
                unsigned long long ran = 0;
                if (std::fscanf(file, "%llu", &ran) == 1) total += static_cast<double>(ran);
                std::fclose(file);
            }
        }
        closedir(dir);
    }
    return total;
}

struct Result {
    double share = -1;      // % of wall time per target thread
    double limiterCpu = -1; // limiter CPU as % of one CPU over its run
};

enum class Tool { none, corvane, cpulimit, floor };

void sleepSeconds(double s) { std::this_thread::sleep_for(std::chrono::duration<double>(s)); }

Result run(const Options& options, Tool tool, int percent, int threads, bool varying) {
    int ready = -1;
    std::vector<std::string> argv{kBusy, std::to_string(threads - 1)};
    if (varying) argv.push_back("varying");
    const pid_t target = start(argv, &ready);
    awaitLine(ready);
    Result result;
    if (target < 0) return result;
    const std::string pid = std::to_string(target);
    int printed = -1;
    const auto begun = Clock::now();
    pid_t limiter = -1;
    if (tool == Tool::corvane) limiter = start({CORVANE_EXECUTABLE, "pwm", pid, std::to_string(percent)}, &printed);
    if (tool == Tool::cpulimit) limiter = start({kCpulimit, "-l", std::to_string(percent * threads), "-p", pid});
    if (tool == Tool::floor) limiter = start({kFloor, pid, std::to_string(percent)});
    if (tool == Tool::none || limiter > 0) {
        awaitLine(printed);
        sleepSeconds(options.warmUp);
        const double before = consumedNs(target);
        const auto from = Clock::now();
        sleepSeconds(options.measure);
        const double ran = consumedNs(target) - before;
        const double wall = static_cast<double>(std::chrono::nanoseconds(Clock::now() - from).count());
        result.share = 100.0 * ran / (wall * threads);
        if (limiter > 0) {
            // Each continues its target and leaves on SIGTERM.
            const double cpu = endAndReap(limiter, SIGTERM);
            result.limiterCpu = 100.0 * cpu / std::chrono::duration<double>(Clock::now() - begun).count();
        }
    }
    kill(target, SIGCONT);
    endAndReap(target, SIGKILL);
    return result;
}

// The uncapped runs' lowest and highest share follow the ratio when a row was repeated.
void printRow(const std::string& load, const char* target, int threads, int percent, double uncapped,
              const Result& ours, const Result& theirs, const Result& floor, double lowest = -1, double highest = -1) {
    const double expected = std::min(static_cast<double>(percent), uncapped);
    std::printf("%-6s %-7s %7d %5d %% %8.2f %% | %7.2f %% %+6.2f %6.3f %% | %7.2f %% %+6.2f %6.3f %% | %5.2f",
                load.c_str(), target, threads, percent, uncapped, ours.share, ours.share - expected, ours.limiterCpu,
                theirs.share, theirs.share - expected, theirs.limiterCpu,
                theirs.limiterCpu > 0 ? ours.limiterCpu / theirs.limiterCpu : 0.0);
    if (floor.limiterCpu >= 0)
        std::printf(" | %6.3f %% %5.2f", floor.limiterCpu,
                    theirs.limiterCpu > 0 ? floor.limiterCpu / theirs.limiterCpu : 0.0);
    if (lowest >= 0) std::printf(" | %6.2f - %6.2f %%", lowest, highest);
    std::printf("\n");
    std::fflush(stdout);
}

// Means of each run's figures.
struct Repeated {
    double uncapped = 0, lowest = 1e9, highest = -1;
    Result ours{0, 0}, theirs{0, 0}, floor{-1, -1};
};

Repeated repeated(const Options& options, int percent, int threads, bool varying) {
    Repeated sum;
    if (options.floor) sum.floor = {0, 0};
    const double n = options.repeat;
    const auto addMean = [n](Result& mean, const Result& one) {
        mean.share += one.share / n;
        mean.limiterCpu += one.limiterCpu / n;
    };
    for (int i = 0; i < options.repeat; ++i) {
        const double uncapped = run(options, Tool::none, 0, threads, varying).share;
        addMean(sum.ours, run(options, Tool::corvane, percent, threads, varying));
        addMean(sum.theirs, run(options, Tool::cpulimit, percent, threads, varying));
        if (options.floor) addMean(sum.floor, run(options, Tool::floor, percent, threads, varying));
        sum.uncapped += uncapped / n;
        sum.lowest = std::min(sum.lowest, uncapped);
        sum.highest = std::max(sum.highest, uncapped);
    }
    return sum;
}

// The load's processes: none, or stress-ng with `workers` CPU workers (its own parent included).
pid_t startLoad(const std::string& load, long cpus) {
    if (load == "idle") return -1;
    const long workers = load == "double" ? 2 * cpus : cpus;
    const pid_t pid = start({kStress, "--cpu", std::to_string(workers), "--cpu-method", "int64", "--quiet"});
    sleepSeconds(1.0); // its workers start
    return pid;
}

} // namespace

int main(int argc, char** argv) {
    Options options;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        if (name == "--threads")
            options.threads = numbers(argv[i + 1]);
        else if (name == "--percent")
            options.percents = numbers(argv[i + 1]);
        else if (name == "--load")
            options.loads = split(argv[i + 1]);
        else if (name == "--target")
            options.targets = split(argv[i + 1]);
        else if (name == "--measure")
            options.measure = std::atof(argv[i + 1]);
        else if (name == "--warmup")
            options.warmUp = std::atof(argv[i + 1]);
        else if (name == "--repeat")
            options.repeat = std::max(1, std::atoi(argv[i + 1]));
        else if (name == "--floor")
            options.floor = std::atoi(argv[i + 1]) != 0;
        else {
            std::fprintf(stderr, "unknown option %s\n", argv[i]);
            return 2;
        }
    }
    if (argc % 2 == 0) {
        std::fprintf(stderr, "every option takes a value\n");
        return 2;
    }
    struct stat info {};
    for (const std::string& needed : {kBusy, kFloor, kCpulimit, kStress}) {
        if (stat(needed.c_str(), &info) != 0) {
            std::fprintf(stderr, "needs %s (busy_threads is built with the tests; see scripts/setup.sh)\n",
                         needed.c_str());
            return 1;
        }
    }
    const long cpus = sysconf(_SC_NPROCESSORS_ONLN);
    std::printf("corvane pwm vs cpulimit -l, %.0f s measured after %.0f s warm-up, %ld CPUs; load: idle, busy "
                "(stress-ng --cpu %ld), double (stress-ng --cpu %ld).\n"
                "share: %% of wall time each target thread ran; uncapped: the same target with no limiter, "
                "%s; error: share - min(asked, uncapped), in points; CPU: the limiter's, %% of one "
                "CPU over its run.\n",
                options.measure, options.warmUp, cpus, cpus, 2 * cpus,
                options.repeat > 1 ? "before each run of the row" : "once per load");
    if (options.repeat > 1)
        std::printf("Each row: the means of %d runs, and the lowest - highest uncapped share.\n", options.repeat);
    if (options.floor)
        std::printf("floor: the CPU of the least limiter that keeps the 100 ms period, and its ratio to cpulimit's.\n");
    std::printf("%-6s %-7s %7s %7s %10s | %9s %6s %8s | %9s %6s %8s | %s%s\n", "load", "target", "threads", "asked",
                "uncapped", "corvane", "error", "CPU", "cpulimit", "error", "CPU", "CPU ratio",
                options.floor ? " |    floor ratio" : "");
    for (const auto& load : options.loads) {
        const pid_t loadPid = startLoad(load, cpus);
        for (const auto& target : options.targets) {
            const bool varying = target == "varying";
            for (int threads : options.threads) {
                if (options.repeat > 1) {
                    for (int percent : options.percents) {
                        const Repeated r = repeated(options, percent, threads, varying);
                        printRow(load, target.c_str(), threads, percent, r.uncapped, r.ours, r.theirs, r.floor,
                                 r.lowest, r.highest);
                    }
                    continue;
                }
                const double uncapped = run(options, Tool::none, 0, threads, varying).share;
                for (int percent : options.percents) {
                    const Result ours = run(options, Tool::corvane, percent, threads, varying);
                    const Result theirs = run(options, Tool::cpulimit, percent, threads, varying);
                    const Result floor =
                        options.floor ? run(options, Tool::floor, percent, threads, varying) : Result{};
                    printRow(load, target.c_str(), threads, percent, uncapped, ours, theirs, floor);
                }
            }
        }
        if (loadPid > 0) {
            // stress-ng ends its workers when its parent gets SIGTERM.
            kill(loadPid, SIGTERM);
            int status = 0;
            while (waitpid(loadPid, &status, 0) < 0 && errno == EINTR) {}
        }
    }
    return 0;
}
