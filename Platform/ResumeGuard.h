#pragma once
// Keeps the processes we duty-cycle from being left stopped, however our own process ends.

#include "Models/CorvaneTypes.h"
#include "Platform/ProcessControl.h"

namespace corvane {

class ResumeGuard {
public:
    virtual ~ResumeGuard() = default;
    // The process is now being stopped and continued by us: continue it if we end.
    virtual void watch(const ProcessHandle& process) = 0;
    // pid is no longer ours to continue (one call per earlier watch).
    virtual void unwatch(Pid pid) = 0;
};

} // namespace corvane
