#pragma once
// Signals and scheduling priority of other processes (kill, the Darwin background priority, the task role).

#include "Models/CorvaneTypes.h"

namespace corvane {

class ProcessControl {
public:
    virtual ~ProcessControl() = default;
    // kill(pid, signal) == 0; signal 0 probes for existence.
    virtual bool sendSignal(Pid pid, int signal) = 0;
    // setpriority(PRIO_DARWIN_PROCESS, pid, background ? PRIO_DARWIN_BG : 0) == 0.
    virtual bool setBackgroundPriority(Pid pid, bool background) = 0;
    // getpriority(PRIO_DARWIN_PROCESS, pid) == PRIO_DARWIN_BG.
    virtual bool isBackgroundPriority(Pid pid) = 0;
    // task_for_pid + task_policy_set(TASK_BACKGROUND_APPLICATION); false when the port cannot be had.
    virtual bool setBackgroundTaskRole(Pid pid) = 0;
    virtual Pid ownPid() = 0;
};

} // namespace corvane
