#pragma once
// The batteries' charge thresholds as their drivers hold them.

#include "Models/CorvaneTypes.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace corvane {

struct BatteryChargeThreshold {
    std::string battery;                    // the kernel's name, "BAT0"
    std::optional<std::int64_t> endPercent; // none when the driver has no threshold
    std::optional<std::int64_t> startPercent;
};

class ChargeThresholds {
public:
    virtual ~ChargeThresholds() = default;
    // Every battery that powers the machine, in name order.
    virtual std::vector<BatteryChargeThreshold> read() = 0;
    // Writes the end threshold (100: no limit), keeping a start threshold below it.
    virtual OperationResult writeEnd(const std::string& battery, std::int64_t percent) = 0;
};

} // namespace corvane
