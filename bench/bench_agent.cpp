// The menu-bar agent on a throwaway desktop (Xvfb, a private bus, xfwm4, xfce4-panel's tray),
// measured by bench/agent_bench.py; each figure is reported beside its peer from the same run:
//   agent CPU, popover closed   vs top -b -d 1 over the same window (default 60 s, --window=S)
//   resident memory after that vs xfce4-panel
//   start to "agent active"    vs corvane status
//   Activate to first frame, later openings, with 1,000 extra sleeping processes, vs ps -e -o pid,rss,comm
//   the first opening of a fresh agent, idle after start-up, vs the later ones and ps
//   agent CPU, popover closed, 1,000 extra processes, over several 10 s process scans, vs top -b -d 1;
//     the CPU time of one scan vs that of one ps -e -o pid,rss,comm
//   agent CPU, popover open    vs top -b -d 1
//   agent CPU, popover open on the threads tab with 25 process rows renewed every 2 s and 1,000 extra
//     processes, vs top -b -d 1
#include <benchmark/benchmark.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>

namespace {

double windowSeconds = 60;

struct Figures {
    std::map<std::string, double> values;
    int status = -1;
};

Figures runScript() {
    // Not __FILE__: a compiler cache with a base folder makes it relative to the build folder.
    const auto script = std::filesystem::path(CORVANE_BENCH_SOURCE_DIR) / "agent_bench.py";
    const std::string command =
        "/usr/bin/python3 '" + script.string() + "' '" CORVANE_EXECUTABLE "' " + std::to_string(windowSeconds);
    Figures figures;
    FILE* output = ::popen(command.c_str(), "r");
    if (output == nullptr) return figures;
    char line[256];
    while (std::fgets(line, sizeof line, output) != nullptr) {
        std::istringstream fields(line);
        std::string name;
        double value = 0;
        if (fields >> name >> value) figures.values[name] = value;
    }
    const int waited = ::pclose(output);
    figures.status = WIFEXITED(waited) ? WEXITSTATUS(waited) : -1;
    return figures;
}

void BM_AgentOnADesktop(benchmark::State& state) {
    Figures figures;
    for (auto _ : state) figures = runScript();
    if (figures.status == 77) {
        state.SkipWithError("Xvfb cannot start here");
        return;
    }
    if (figures.status != 0) {
        state.SkipWithError("the desktop run failed; run bench/agent_bench.py by hand to see why");
        return;
    }
    auto& v = figures.values;
    for (const auto& [name, value] : v) state.counters[name] = value;
    auto ratio = [&](const char* name, const char* ours, const char* peer) {
        if (v[peer] > 0) state.counters[name] = v[ours] / v[peer];
    };
    ratio("cpu_closed_vs_top", "cpu_closed_agent_pct", "cpu_closed_peer_top_pct");
    ratio("rss_vs_panel", "rss_agent_mb", "rss_peer_panel_mb");
    ratio("start_vs_status", "start_agent_ms", "start_peer_status_ms");
    ratio("activate_vs_ps", "activate_agent_ms", "activate_peer_ps_ms");
    ratio("activate_first_vs_later", "activate_first_agent_ms", "activate_agent_ms");
    ratio("activate_first_vs_ps", "activate_first_agent_ms", "activate_peer_ps_ms");
    ratio("cpu_scan_vs_top", "cpu_scan_agent_pct", "cpu_scan_peer_top_pct");
    ratio("scan_vs_ps", "scan_agent_ms", "scan_peer_ps_ms");
    ratio("cpu_open_vs_top", "cpu_open_agent_pct", "cpu_open_peer_top_pct");
    ratio("cpu_threads_vs_top", "cpu_threads_agent_pct", "cpu_threads_peer_top_pct");
}
BENCHMARK(BM_AgentOnADesktop)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char** argv) {
    // Our own flag first; the rest are the benchmark library's.
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--window=", 9) == 0) {
            windowSeconds = std::stod(argv[i] + 9);
        } else {
            argv[kept++] = argv[i];
        }
    }
    argc = kept;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
