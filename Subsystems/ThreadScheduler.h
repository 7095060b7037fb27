#pragma once
// Pinning to efficiency cores, duty-cycle capping by stop/continue, and suspension of other processes.

#include "Models/CorvaneTypes.h"
#include "Platform/DesktopSession.h"
#include "Platform/ProcessControl.h"
#include "Platform/ResumeGuard.h"
#include "Subsystems/DutyCycleQueue.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace corvane {

// The closed loop of one duty cycle. After each period it is told how long the process was continued and
// what each thread has run so far, and gives the running part of the next period, so that each thread runs
// the percent of wall time asked: what it ran short (or over) is made up in the periods after, up to one
// second's worth. Where the process would not get that much even running freely, the running part is the
// whole period: the cap never leaves it less than it gets uncapped, and what it gets in a lucky period is
// set against the lean ones.
class DutyCycleLoop {
public:
    static constexpr int kWindow = 10; // periods of debt kept at most: one second

    DutyCycleLoop(std::int64_t percent, std::chrono::nanoseconds period);
    // Allocates nothing once `threads` has had as many entries before.
    std::chrono::nanoseconds next(std::chrono::nanoseconds continued,
                                  const std::vector<ProcessHandle::ThreadTimes>& threads);

private:
    const double share_;
    const std::chrono::nanoseconds period_;
    std::vector<ProcessHandle::ThreadTimes> last_;
    // Readings taken a second apart, the newer one at most a second old: what each thread ran lately.
    std::vector<ProcessHandle::ThreadTimes> older_, oldest_;
    std::uint64_t periods_ = 0;
    // Per reading, each thread ready to run: what it ran in the period, and since the older readings (or -1).
    std::vector<std::pair<std::int64_t, std::int64_t>> ran_;
    bool haveLast_ = false;
    double owed_ = 0;  // ns of running the threads are owed (below 0: ran over)
    double rate_ = -1; // CPU such a thread gets per ns continued, smoothed; below 0 while unknown
};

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
    // The processes that draw the user's desktop (display server, window manager, compositor) and Corvane
    // itself (each process running our executable): pinned, they slow every window or the tray, so presets
    // leave them alone (a user's own pin still acts).
    virtual std::vector<Pid> desktopProcesses() = 0;
};

class ThreadSchedulerEngine final : public ThreadScheduler {
public:
    static ThreadSchedulerEngine& shared();

    // guard may be null: nothing then continues duty-cycled processes after we end. queue may be null: the
    // cycles then run on a queue of their own thread, prepared by nothing. desktop may be null: no process
    // but ours is then known to draw the desktop.
    explicit ThreadSchedulerEngine(std::shared_ptr<ProcessControl> control,
                                   std::shared_ptr<ResumeGuard> guard = nullptr,
                                   std::unique_ptr<DutyCycleQueue> queue = nullptr,
                                   std::shared_ptr<DesktopSession> desktop = nullptr);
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
    std::vector<Pid> desktopProcesses() override;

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
    std::shared_ptr<DesktopSession> desktop_;
    std::shared_ptr<State> state_;
};

} // namespace corvane
