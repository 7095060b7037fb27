#pragma once
// Pinning to efficiency cores, duty-cycle capping by stop/continue, and suspension of other processes.

#include "Models/CorvaneTypes.h"
#include "Platform/ProcessControl.h"
#include "Platform/ResumeGuard.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace corvane {

class DutyCycleQueue;

// How much longer than the percent the running part of a period is, given the previous factor and what the
// process's main thread did over the last period: ran, and waited for a CPU while ready. Waiting lengthens
// it so the process still runs about its share on a busy machine; it stays within 1 and the whole period.
double nextDutyCycleStretch(double stretch, std::int64_t ranNs, std::int64_t waitedNs, DutyCyclePercent percent);

// What the engine, the command line and the presets ask of the scheduler.
class ThreadScheduler {
public:
    virtual ~ThreadScheduler() = default;

    // Each refusal carries its reason where one is known (init and kernel threads keep their priority);
    // a refused pin, signal or priority change leaves everything as it was.
    virtual OperationResult pinToECores(Pid pid) = 0;
    virtual OperationResult unpinFromECores(Pid pid) = 0;
    // Caps pid, or with no cap ends its cycle and lets it run. Refused: nothing was signalled.
    virtual OperationResult setPWMDutyCycle(Pid pid, std::optional<DutyCyclePercent> cap) = 0;
    // Caps pid, calls `started` once the cycle runs, then blocks until the process ends or we get
    // SIGINT, SIGTERM or SIGHUP; the process is left running.
    virtual OperationResult capInForeground(Pid pid, DutyCyclePercent cap, const std::function<void()>& started) = 0;
    virtual void stopPWMDutyCycle(Pid pid) = 0;
    virtual OperationResult suspendProcess(Pid pid) = 0;
    virtual OperationResult resumeProcess(Pid pid) = 0;
};

class ThreadSchedulerEngine final : public ThreadScheduler {
public:
    static ThreadSchedulerEngine& shared();

    // guard may be null: nothing then continues duty-cycled processes after we end.
    explicit ThreadSchedulerEngine(std::shared_ptr<ProcessControl> control,
                                   std::shared_ptr<ResumeGuard> guard = nullptr);
    ~ThreadSchedulerEngine() override;
    ThreadSchedulerEngine(const ThreadSchedulerEngine&) = delete;
    ThreadSchedulerEngine& operator=(const ThreadSchedulerEngine&) = delete;

    // Why pid's priority is left alone (init, a kernel thread), or none: asks, changing nothing.
    std::optional<std::string> pinRefusal(Pid pid);
    OperationResult pinToECores(Pid pid) override;
    OperationResult unpinFromECores(Pid pid) override;
    bool isPinnedToECores(Pid pid);

    // Every signal goes through a handle on the process, opened when a cycle or suspension begins and kept
    // for its length, so a process that inherits the pid of one that ended is never stopped or continued.
    // The operations below that open one return why it was refused (nothing was signalled then), or none.
    OperationResult setPWMDutyCycle(Pid pid, std::optional<DutyCyclePercent> cap) override;
    // For the command line: caps pid like setPWMDutyCycle, calls `started` once the cycle runs, then blocks
    // until the process ends or we get SIGINT, SIGTERM or SIGHUP, and ends the cycle with the process running.
    OperationResult capInForeground(Pid pid, DutyCyclePercent cap, const std::function<void()>& started) override;
    void stopPWMDutyCycle(Pid pid) override;
    std::optional<std::int64_t> getPWMDutyCycle(Pid pid);

    OperationResult suspendProcess(Pid pid) override;
    OperationResult resumeProcess(Pid pid) override;
    bool isProcessSuspended(Pid pid);

    void removeDeadProcess(Pid pid);

    // False for pids no operation acts on: 0 and below (process groups, or ourselves to the kernel) and
    // our own pid. Every operation refuses those, sending nothing.
    bool acceptsTarget(Pid pid);

    // Holds every duty cycle with its process running (no stop step runs until resumeCapping), and lets
    // them go on. Called around a stop of our own process.
    void pauseCapping();
    void resumeCapping();

private:
    struct State;
    std::unique_ptr<DutyCycleQueue> queue_;
    std::shared_ptr<State> state_;
};

} // namespace corvane
