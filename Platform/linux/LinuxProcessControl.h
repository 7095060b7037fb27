#pragma once

#include "Platform/ProcessControl.h"

#include <filesystem>
#include <map>
#include <mutex>
#include <sched.h>

namespace corvane {

// Signals through pidfds; the background state is SCHED_IDLE plus the idle I/O class on every thread of the
// process, and confinement to the efficiency cores where the CPU topology names them. Undoing it touches only
// what it changed: threads no longer in the idle class are left alone, and only the affinity it narrowed is
// widened again, to the mask the thread had before.
class LinuxProcessControl final : public ProcessControl {
public:
    explicit LinuxProcessControl(std::filesystem::path procRoot = "/proc", std::filesystem::path sysRoot = "/sys");

    OpenedProcess open(Pid pid) override;
    std::unique_ptr<ForegroundWait> foregroundWait() override;
    void endCapsHeldElsewhere(ProcessHandle& process) override;
    std::optional<std::string> priorityRefusal(Pid pid) override;
    bool setBackgroundPriority(Pid pid, bool background) override;
    bool isBackgroundPriority(Pid pid) override;
    bool setBackgroundTaskRole(Pid pid) override; // no Linux equivalent: always false
    Pid ownPid() override;
    // By the file that each process's exe link leads to, ours being self/exe's.
    std::vector<Pid> ownExecutableProcesses() override;

private:
    // How one thread was scheduled before we put it in the background.
    struct ThreadBefore {
        int policy = SCHED_OTHER;
        sched_param param{};
        int ioPriority = 0;
        bool hasMask = false;
        cpu_set_t mask{};
    };
    struct PinnedProcessState {
        std::uint64_t startTime = 0; // tells the process from a later one with its pid
        bool confined = false;
        cpu_set_t confinedTo{};
        std::map<pid_t, ThreadBefore> threads;
    };
    bool pin(Pid pid);
    bool unpin(Pid pid);

    std::filesystem::path procRoot_;
    std::filesystem::path sysRoot_;
    std::mutex mutex_;
    std::map<Pid, PinnedProcessState> pinned_;
};

} // namespace corvane
