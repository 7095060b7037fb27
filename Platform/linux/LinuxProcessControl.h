#pragma once

#include "Platform/ProcessControl.h"

#include <filesystem>
#include <mutex>
#include <set>

namespace corvane {

// Signals by kill(); the background state is SCHED_IDLE plus the idle I/O class on every thread of the
// process, and confinement to the efficiency cores where the CPU topology names them.
class LinuxProcessControl final : public ProcessControl {
public:
    explicit LinuxProcessControl(std::filesystem::path procRoot = "/proc", std::filesystem::path sysRoot = "/sys");

    bool sendSignal(Pid pid, int signal) override;
    bool setBackgroundPriority(Pid pid, bool background) override;
    bool isBackgroundPriority(Pid pid) override;
    bool setBackgroundTaskRole(Pid pid) override; // no Linux equivalent: always false
    Pid ownPid() override;

private:
    std::filesystem::path procRoot_;
    std::filesystem::path sysRoot_;
    std::mutex mutex_;
    std::set<Pid> confined_; // pids whose affinity we narrowed, so only those are widened again
};

} // namespace corvane
