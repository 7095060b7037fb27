#pragma once
// Pinning to efficiency cores, duty-cycle capping by stop/continue, and suspension of other processes.

#include "Models/CorvaneTypes.h"
#include "Platform/ProcessControl.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

namespace corvane {

class ThreadSchedulerEngine {
public:
    static ThreadSchedulerEngine& shared();

    explicit ThreadSchedulerEngine(std::shared_ptr<ProcessControl> control);
    ~ThreadSchedulerEngine();
    ThreadSchedulerEngine(const ThreadSchedulerEngine&) = delete;
    ThreadSchedulerEngine& operator=(const ThreadSchedulerEngine&) = delete;

    bool pinToECores(Pid pid);
    bool unpinFromECores(Pid pid);
    bool isPinnedToECores(Pid pid);

    void setPWMDutyCycle(Pid pid, std::int64_t dutyCyclePercent);
    void stopPWMDutyCycle(Pid pid);
    std::optional<std::int64_t> getPWMDutyCycle(Pid pid);

    bool suspendProcess(Pid pid);
    bool resumeProcess(Pid pid);
    bool isProcessSuspended(Pid pid);

    void removeDeadProcess(Pid pid);

private:
    struct State;
    std::shared_ptr<State> state_;
};

} // namespace corvane
