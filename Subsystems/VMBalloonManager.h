#pragma once
// Virtual machines and container back ends in the process table, and giving their memory back.

#include "Models/CorvaneTypes.h"
#include "Platform/MemoryBalloonDevice.h"
#include "Platform/ProcessTable.h"
#include "Subsystems/ThreadScheduler.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace corvane {

// What the engine, the views and the command line ask of the VM balloon manager.
class VMBalloonManager {
public:
    using Completion = std::function<void(bool success, std::string message)>;

    virtual ~VMBalloonManager() = default;

    virtual std::vector<DetectedVirtualMachine> detectRunningVMs() = 0;
    // Returns at once; the completion runs once, on a background thread.
    virtual void triggerLiveReclamation(const DetectedVirtualMachine& vm, Completion completion) = 0;
};

class VMBalloonManagerEngine final : public VMBalloonManager {
public:
    // Runs a piece of work later on some background thread.
    using WorkQueue = std::function<void(std::function<void()> work)>;

    static VMBalloonManagerEngine& shared();
    // The stand-in for the global user-initiated queue: each piece of work on its own detached thread.
    static WorkQueue globalBackgroundQueue();

    VMBalloonManagerEngine(std::shared_ptr<ProcessTable> processes, std::shared_ptr<ThreadSchedulerEngine> scheduler,
                           WorkQueue queue = globalBackgroundQueue());
    ~VMBalloonManagerEngine() override;
    VMBalloonManagerEngine(const VMBalloonManagerEngine&) = delete;
    VMBalloonManagerEngine& operator=(const VMBalloonManagerEngine&) = delete;

    std::vector<DetectedVirtualMachine> detectRunningVMs() override;

    // Returns at once; the work and the completion run on the background queue. Once the engine is
    // gone, queued work does nothing and the completion is not called.
    void triggerLiveReclamation(const DetectedVirtualMachine& vm, Completion completion) override;

    // For hosts that run their own machines; nothing in Corvane registers one.
    void registerBalloonDevice(const std::string& id, std::shared_ptr<MemoryBalloonDevice> device);
    bool reclaimGuestRAM(const std::string& id, std::uint64_t targetMemorySizeBytes);

private:
    struct State;
    std::shared_ptr<ProcessTable> processes_;
    WorkQueue queue_;
    std::shared_ptr<State> state_;
};

} // namespace corvane
