#pragma once
// Waiting for a guest to settle on a balloon size: shared by the QMP and libvirt devices.

#include "Platform/MemoryBalloonDevice.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace corvane {

struct BalloonSettleTiming {
    std::chrono::milliseconds pollInterval{100};
    // Nothing has moved by then: the guest does not work its balloon.
    std::chrono::milliseconds noMovement{4000};
    // Moved, then still for this long: the guest gave what it could.
    std::chrono::milliseconds stillAfterMove{1000};
    std::chrono::milliseconds deadline{10000};
};

// Reads the guest's memory size (none and a reason when it cannot) until it is within a page-rounding
// distance of target, stops moving, or the deadline passes. before is the size when the target was set.
BalloonMove settleBalloon(std::uint64_t before, std::uint64_t target,
                          const std::function<std::optional<std::uint64_t>(std::string& failure)>& actual,
                          const BalloonSettleTiming& timing);

} // namespace corvane
