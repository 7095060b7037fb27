#pragma once

#include "Platform/ResumeGuard.h"

#include <cstdint>
#include <mutex>
#include <vector>

namespace corvane {

// Two layers, so that a duty-cycled process is continued however we end:
// - in this process, SIGINT, SIGTERM and SIGHUP (while at their default action) continue every watched pid
//   before the signal takes its course;
// - a watcher process, forked on the first watch and fed the watched pids over a socket, continues every pid
//   still listed (and still the same process) when the socket reaches end of file, which happens when we end
//   for any reason, SIGKILL and crashes included. It leaves once the list is empty.
class LinuxResumeGuard final : public ResumeGuard {
public:
    LinuxResumeGuard();
    ~LinuxResumeGuard() override;
    LinuxResumeGuard(const LinuxResumeGuard&) = delete;
    LinuxResumeGuard& operator=(const LinuxResumeGuard&) = delete;

    void watch(Pid pid) override;
    void unwatch(Pid pid) override;

    // The watcher's pid while one runs, else 0.
    Pid watcherPid();

private:
    struct Entry {
        Pid pid;
        std::uint64_t startTime;
    };
    bool startWatcher();
    void stopWatcher();
    bool send(std::int32_t op, const Entry& entry);

    std::mutex mutex_;
    std::vector<Entry> watched_;
    int socket_ = -1;
    Pid watcher_ = 0;
};

// Start time of pid in clock ticks since boot (field 22 of /proc/<pid>/stat), 0 when unknown.
// Uses only async-signal-safe calls.
std::uint64_t processStartTime(Pid pid);

} // namespace corvane
