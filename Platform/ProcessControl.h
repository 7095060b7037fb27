#pragma once
// Signals and scheduling priority of other processes (signals through process handles, the Darwin background
// priority, the task role).

#include "Models/CorvaneTypes.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace corvane {

// One process, held open: what is sent through it reaches that process or nothing, never a later process that
// was given the same pid.
class ProcessHandle {
public:
    virtual ~ProcessHandle() = default;
    virtual Pid pid() const = 0;
    // True when sent; signal 0 probes. False once the process has been reaped or may not be signalled.
    virtual bool signal(int signal) = 0;
    // True once the process has exited, a zombie included.
    virtual bool hasEnded() = 0;

    // What one thread has done since it started: time running, and time ready to run with no CPU free.
    struct ThreadTimes {
        Pid tid = 0;
        std::int64_t ranNs = 0;
        std::int64_t waitedNs = 0;
    };
    // Fills `threads` (its room is reused, so a caller on a timer need not allocate) with those of each
    // thread; the list of threads may be refreshed only now and then. False where the platform does not tell.
    virtual bool threadTimes(std::vector<ThreadTimes>& threads) {
        threads.clear();
        return false;
    }
};

// A wait in the foreground for a process to end. While it lives, SIGINT, SIGTERM and SIGHUP end the wait
// rather than us; the earlier handling of those signals comes back when it goes. One at a time.
class ForegroundWait {
public:
    virtual ~ForegroundWait() = default;
    // Makes this wait the one that caps the process among our programs: a cap another of them holds on it ends
    // first (that program leaves the process running and goes), and a later claim ends this wait in turn.
    virtual void claim(ProcessHandle& process) = 0;
    // True once the process has ended; false when one of those signals arrived since the wait was made, or
    // another of our programs claimed the process.
    virtual bool untilEnded(ProcessHandle& process) = 0;
};

struct OpenedProcess {
    std::shared_ptr<ProcessHandle> handle; // null when refused
    std::string refusal;                   // why, when refused ("no such process", ...)
};

class ProcessControl {
public:
    virtual ~ProcessControl() = default;
    // A handle on pid, refused when it does not exist, has already ended or may not be signalled.
    virtual OpenedProcess open(Pid pid) = 0;
    virtual std::unique_ptr<ForegroundWait> foregroundWait() = 0;
    // Ends the cap another of our programs holds on the process in the foreground, if any, and returns once
    // that program has left it running. Nothing to do where no such caps exist.
    virtual void endCapsHeldElsewhere(ProcessHandle&) {}
    // Why pid's priority is not ours to lower, when it is not (init, a kernel thread); none otherwise.
    virtual std::optional<std::string> priorityRefusal(Pid) { return std::nullopt; }
    // setpriority(PRIO_DARWIN_PROCESS, pid, background ? PRIO_DARWIN_BG : 0) == 0.
    virtual bool setBackgroundPriority(Pid pid, bool background) = 0;
    // getpriority(PRIO_DARWIN_PROCESS, pid) == PRIO_DARWIN_BG.
    virtual bool isBackgroundPriority(Pid pid) = 0;
    // task_for_pid + task_policy_set(TASK_BACKGROUND_APPLICATION); false when the port cannot be had.
    virtual bool setBackgroundTaskRole(Pid pid) = 0;
    virtual Pid ownPid() = 0;
    // Our own pid and every other process running the executable we run (the agent, while the command line
    // runs), where the platform can tell.
    virtual std::vector<Pid> ownExecutableProcesses() { return {ownPid()}; }
};

} // namespace corvane
