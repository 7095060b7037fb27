#pragma once
// A virtio memory-balloon device of a virtual machine this process runs itself.

#include <cstdint>

namespace corvane {

class MemoryBalloonDevice {
public:
    virtual ~MemoryBalloonDevice() = default;
    // The guest memory size the balloon should leave the guest with; the rest is given back.
    virtual void setTargetVirtualMachineMemorySize(std::uint64_t bytes) = 0;
};

} // namespace corvane
