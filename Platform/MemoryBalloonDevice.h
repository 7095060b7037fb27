#pragma once
// A virtio memory-balloon device of a running virtual machine, and finding the devices of the
// machines that run on this host.

#include "Models/CorvaneTypes.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace corvane {

// What the guest itself reports through its balloon driver.
struct GuestMemoryReport {
    std::uint64_t totalBytes = 0;     // the memory the guest sees now
    std::uint64_t availableBytes = 0; // what it could hand out without swapping
    std::optional<std::uint64_t> diskCachesBytes;
};

struct BalloonReading {
    std::string failure;           // why it could not be read; empty when read
    std::uint64_t actualBytes = 0; // the guest's memory now, the balloon taken off
    std::uint64_t fullBytes = 0;   // the guest's memory with the balloon empty; 0 when unknown
    std::optional<GuestMemoryReport> guest;

    bool ok() const { return failure.empty(); }
};

// The guest's memory before and after a resize, as the device measured it.
struct BalloonMove {
    std::string failure; // empty when the device took the target
    std::uint64_t beforeBytes = 0;
    std::uint64_t afterBytes = 0;

    bool ok() const { return failure.empty(); }
};

class MemoryBalloonDevice {
public:
    virtual ~MemoryBalloonDevice() = default;
    // The balloon's state now; with askGuest, also the guest's own figures where its driver reports them
    // (which may take the guest a moment).
    virtual BalloonReading read(bool askGuest) = 0;
    // The guest memory size the balloon should leave the guest with; the rest is given back. Returns
    // once the guest has settled on a size or a deadline has passed.
    virtual BalloonMove setTargetVirtualMachineMemorySize(std::uint64_t bytes) = 0;
};

// The balloon device of a machine whose process the scan found.
struct DiscoveredBalloon {
    Pid pid = 0;
    std::shared_ptr<MemoryBalloonDevice> device;
};

class BalloonDiscovery {
public:
    virtual ~BalloonDiscovery() = default;
    // Devices for those of the given processes (QEMU machines) that can be reached; opens nothing that
    // none of them needs.
    virtual std::vector<DiscoveredBalloon> discover(const std::vector<Pid>& machines) = 0;
};

} // namespace corvane
