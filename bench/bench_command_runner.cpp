// The command runner against popen(), the usual way to read a tool's output, in the same run.
// Reported: the runner's and the peer's mean time per call and their ratio (below 1 = runner faster).

#include "Platform/linux/PosixCommandRunner.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

std::string popenOutput(const std::string& command) {
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return output;
    char buffer[65536];
    std::size_t count = 0;
    while ((count = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, count);
    ::pclose(pipe);
    return output;
}

void compare(benchmark::State& state, const std::string& path, const std::vector<std::string>& args,
             const std::string& shellCommand, std::size_t expectedSize) {
    corvane::PosixCommandRunner runner;
    double runnerSeconds = 0;
    double peerSeconds = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        auto ours = runner.run(path, args, corvane::CaptureMode::standardOutput);
        auto middle = Clock::now();
        auto theirs = popenOutput(shellCommand);
        auto end = Clock::now();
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
    if (calls == 0 || peerSeconds == 0) return;
    state.counters["runner_ms"] = runnerSeconds / calls * 1e3;
    state.counters["popen_ms"] = peerSeconds / calls * 1e3;
    state.counters["runner_vs_popen"] = runnerSeconds / peerSeconds;
}

void BM_SpawnAndWait(benchmark::State& state) { compare(state, "/bin/true", {}, "exec /bin/true", 0); }

// A 4 MiB file for cat, removed when the benchmark ends.
struct BigFile {
    BigFile() {
        char pattern[] = "/tmp/corvane-bench-XXXXXX";
        const int fd = ::mkstemp(pattern);
        if (fd >= 0) ::close(fd);
        path = pattern;
        std::ofstream(path, std::ios::binary) << std::string(4 << 20, 'x');
    }
    ~BigFile() { ::unlink(path.c_str()); }
    std::string path;
};

void BM_Read4MiB(benchmark::State& state) {
    static const BigFile file;
    compare(state, "/bin/cat", {file.path}, "exec /bin/cat " + file.path, 4 << 20);
}

} // namespace

BENCHMARK(BM_SpawnAndWait)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Read4MiB)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
