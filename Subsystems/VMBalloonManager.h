#pragma once
// Virtual machines and container back ends in the process table, and giving their memory back.

#include "Models/CorvaneTypes.h"
#include "Platform/ContainerMemory.h"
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
    // Done, or refused with the reason; the message is shown either way.
    using Completion = std::function<void(OperationResult outcome)>;

    virtual ~VMBalloonManager() = default;

    virtual std::vector<DetectedVirtualMachine> detectRunningVMs() = 0;
    // Returns at once; the completion runs once, on a background thread.
    virtual void triggerLiveReclamation(const DetectedVirtualMachine& vm, Completion completion) = 0;
    // Gives a ballooned machine all its memory back (the balloon emptied); as above.
    virtual void triggerBalloonRelease(const DetectedVirtualMachine& vm, Completion completion) = 0;
};

class VMBalloonManagerEngine final : public VMBalloonManager {
public:
    // Runs a piece of work later on some background thread.
    using WorkQueue = std::function<void(std::function<void()> work)>;

    static VMBalloonManagerEngine& shared();
    // The stand-in for the global user-initiated queue: each piece of work on its own detached thread.
    static WorkQueue globalBackgroundQueue();

    // balloons finds the balloon devices of the QEMU machines a scan lists; containers trims the page
    // cache of running containers for a Docker back end. Without them, those machines are only moved
    // to the background.
    VMBalloonManagerEngine(std::shared_ptr<ProcessTable> processes, std::shared_ptr<ThreadSchedulerEngine> scheduler,
                           WorkQueue queue = globalBackgroundQueue(),
                           std::shared_ptr<BalloonDiscovery> balloons = nullptr,
                           std::shared_ptr<ContainerMemory> containers = nullptr);
    ~VMBalloonManagerEngine() override;
    VMBalloonManagerEngine(const VMBalloonManagerEngine&) = delete;
    VMBalloonManagerEngine& operator=(const VMBalloonManagerEngine&) = delete;

    // A QEMU machine whose balloon device is found gets it registered under its id, and its balloon read.
    std::vector<DetectedVirtualMachine> detectRunningVMs() override;

    // Returns at once; the work and the completion run on the background queue. Once the engine is
    // gone, queued work does nothing and the completion is not called.
    void triggerLiveReclamation(const DetectedVirtualMachine& vm, Completion completion) override;
    void triggerBalloonRelease(const DetectedVirtualMachine& vm, Completion completion) override;

    void registerBalloonDevice(const std::string& id, std::shared_ptr<MemoryBalloonDevice> device);
    bool reclaimGuestRAM(const std::string& id, std::uint64_t targetMemorySizeBytes);

    // The guest memory a reclamation leaves a machine with: what the guest reports it uses plus a margin
    // where it reports, else the footprint less the reclaimable estimate; never more than it has now.
    static std::uint64_t reclamationTarget(const DetectedVirtualMachine& vm, const BalloonReading& reading);
    // The least a guest keeps beyond what it uses.
    static constexpr std::uint64_t kGuestMarginBytes = 64ull << 20;

private:
    struct State;
    std::shared_ptr<ProcessTable> processes_;
    std::shared_ptr<BalloonDiscovery> balloons_;
    WorkQueue queue_;
    std::shared_ptr<State> state_;
};

} // namespace corvane
