#pragma once
// Keeps the processes we duty-cycle from being left stopped, however our own process ends.

#include "Models/CorvaneTypes.h"
#include "Platform/ProcessControl.h"

#include <functional>

namespace corvane {

class ResumeGuard {
public:
    virtual ~ResumeGuard() = default;
    // The process is now being stopped and continued by us: continue it if we end.
    virtual void watch(const ProcessHandle& process) = 0;
    // pid is no longer ours to continue (one call per earlier watch).
    virtual void unwatch(Pid pid) = 0;
    // Called by every period of every cycle: we are running. A guard that must notice when we are held
    // stopped (SIGSTOP, a debugger) need not look while these keep coming.
    virtual void stillRunning() {}
    // Where a stop request (SIGTSTP, Ctrl-Z) is caught: beforeStop runs just before we stop, after which
    // every watched process is continued, and afterContinue once we run again. Empty functions clear them;
    // clearing waits for a call in progress.
    // By value: an override keeps them. NOLINTNEXTLINE(performance-unnecessary-value-param)
    virtual void setStopHooks(std::function<void()> /*beforeStop*/, std::function<void()> /*afterContinue*/) {}
};

} // namespace corvane
