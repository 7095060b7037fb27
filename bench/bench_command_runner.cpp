// The command runner against the plainest way to start a tool and read its output: posix_spawn with its
// standard output on a pipe, read to the end, then waitpid. No shell on either side.
// Reported: the runner's and the peer's mean time per call and their ratio (below 1 = runner faster).

#include "Platform/linux/PosixCommandRunner.h"

#include <benchmark/benchmark.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// Returns whatever the child wrote to standard output. A failed pipe or spawn gives an empty
// string, and the child's exit status is discarded.
std::string spawnedOutput(const std::string& path, const std::vector<std::string>& arguments) {
    std::string output;
    int pipeEnds[2];
    // Close-on-exec keeps both original pipe ends out of the child. The copy that adddup2 makes on
    // standard output does not carry the flag, so it stays open there.
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0) return output;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
    // The entries borrow the strings' own storage, so `path` and `arguments` must stay unchanged
    // until the spawn returns. The path doubles as argv[0], and the list must end in a null
    // pointer.
    std::vector<char*> argv{const_cast<char*>(path.c_str())};
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeEnds[1]);
    // The parent's write end has to be closed by now; while it stayed open, read would never
    // report end of file and the loop would hang.
    if (spawned == 0) {
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::read(pipeEnds[0], buffer, sizeof buffer);
            if (n > 0) {
                // An interrupted read is retried; end of file or another error ends the loop.
                output.append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                break;
            }
        }
        // Waiting comes after draining: a child with more output than the pipe holds, such as the
        // 4 MiB case, blocks until someone reads, so waiting first would deadlock.
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {}
    }
    ::close(pipeEnds[0]);
    return output;
}

void compare(benchmark::State& state, const std::string& path, const std::vector<std::string>& args,
             std::size_t expectedSize) {
    corvane::PosixCommandRunner runner;
    double runnerSeconds = 0;
    double peerSeconds = 0;
    // Both sides run back to back in each iteration, so they meet much the same machine load, and
    // share the middle timestamp.
    for (auto _ : state) {
        auto start = Clock::now();
        auto ours = runner.run(path, args, corvane::CaptureMode::standardOutput);
        auto middle = Clock::now();
        auto theirs = spawnedOutput(path, args);
        auto end = Clock::now();
        // Checked after the last timestamp, so it costs neither side time; a mismatch leaves
        // before the sums are touched.
        if (ours.output.size() != expectedSize || theirs.size() != expectedSize) {
            state.SkipWithError("unexpected output size");
            break;
        }
        benchmark::DoNotOptimize(ours);
        benchmark::DoNotOptimize(theirs);
        runnerSeconds += std::chrono::duration<double>(middle - start).count();
        peerSeconds += std::chrono::duration<double>(end - middle).count();
    }
    const double calls = static_cast<double>(state.iterations());
    // Guards the divisions below. As an example, 10 calls taking 0.012 s and 0.010 s report 1.2
    // ms, 1.0 ms and a ratio of 1.2.
    if (calls == 0 || peerSeconds == 0) return;
    state.counters["runner_ms"] = runnerSeconds / calls * 1e3;
    state.counters["posix_spawn_ms"] = peerSeconds / calls * 1e3;
    state.counters["runner_vs_posix_spawn"] = runnerSeconds / peerSeconds;
}

void BM_SpawnAndWait(benchmark::State& state) { compare(state, "/bin/true", {}, 0); }

// A 4 MiB file for cat, removed when the benchmark ends.
struct BigFile {
    BigFile() {
        // mkstemp writes the chosen name into this array, so it must be writable.
        char pattern[] = "/tmp/corvane-bench-XXXXXX";
        const int fd = ::mkstemp(pattern);
        if (fd >= 0) ::close(fd);
        path = pattern;
        // The temporary stream closes at the end of the statement, which flushes the data before
        // cat reads it.
        std::ofstream(path, std::ios::binary) << std::string(4 << 20, 'x');
    }
    ~BigFile() { ::unlink(path.c_str()); }
    std::string path;
};

void BM_Read4MiB(benchmark::State& state) {
    // Static, because the library may call this function several times while settling the
    // iteration count; the file is written once and unlinked at normal exit.
    static const BigFile file;
    compare(state, "/bin/cat", {file.path}, 4 << 20);
}

} // namespace

BENCHMARK(BM_SpawnAndWait)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Read4MiB)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
