#pragma once
// What the benchmarks share: the process's CPU clock, the plain /proc walk several of them
// measure against, an engine whose timer only the benchmark drives, and a busy threads tab's processes.

#include "Engine/CorvaneEngine.h"
#include "Engine/GLibEventLoop.h"

#include <glib.h>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace corvane::bench {

// The whole process's CPU time: the process walk may hand slices to helper threads, whose work counts too.
inline double processCPUSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// The least any process list has to do: one read of each process's stat file.
inline std::size_t plainProcWalk() {
    std::size_t bytes = 0;
    DIR* dir = ::opendir("/proc");
    if (dir == nullptr) return 0;
    char path[300];
    char buffer[1024];
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] < '1' || entry->d_name[0] > '9') continue;
        std::snprintf(path, sizeof path, "/proc/%s/stat", entry->d_name);
        const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) bytes += static_cast<std::size_t>(n);
        ::close(fd);
    }
    ::closedir(dir);
    return bytes;
}

// An engine on `services` with its settings in a private folder, removed afterwards.
struct BenchEngine {
    GMainContext* context = g_main_context_new();
    std::string folder;
    std::unique_ptr<CorvaneEngine> engine;

    explicit BenchEngine(Services services) {
        std::string pattern = (std::filesystem::temp_directory_path() / "corvane-bench-XXXXXX").string();
        folder = ::mkdtemp(pattern.data()) != nullptr ? pattern : "/tmp";
        std::shared_ptr<UserDefaults> defaults = std::make_shared<FileUserDefaults>(folder + "/settings.ini");
        // The timer sits on a private context nobody iterates: only the bench ticks.
        std::shared_ptr<EventLoop> loop = std::make_shared<GLibEventLoop>(context);
        services.defaults = [defaults] { return defaults; };
        services.loop = [loop] { return loop; };
        engine = CorvaneEngine::create(std::move(services));
    }
    ~BenchEngine() {
        engine.reset();
        g_main_context_unref(context);
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
    BenchEngine(const BenchEngine&) = delete;
    BenchEngine& operator=(const BenchEngine&) = delete;
};

// 25 processes above the threads tab's size threshold, some in the background, some suspended,
// some capped: the rows a busy threads tab shows.
inline std::vector<ProcessFootprint> busyProcesses() {
    std::vector<ProcessFootprint> processes;
    for (int i = 0; i < 25; ++i) {
        processes.push_back({.pid = 1000 + i,
                             .name = "Process Helper (Renderer) " + std::to_string(i),
                             .physicalFootprintBytes = 150'000'000ULL + static_cast<std::uint64_t>(i) * 1'000'000,
                             .residentBytes = 90'000'000,
                             .isBackgroundQoS = i % 3 == 0,
                             .isSuspended = i % 7 == 0,
                             .pwmDutyCycle = i % 5 == 0 ? std::optional<std::int64_t>(25) : std::nullopt});
    }
    return processes;
}

} // namespace corvane::bench
