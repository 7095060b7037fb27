/*
 * Declares the sysfs-backed reader of battery charge limits, with a replaceable root folder for
 * reads.
 */
#pragma once
// class/power_supply charge_control_{end,start}_threshold; writes go through the privileged actions.

#include "Platform/ChargeThresholds.h"
#include "Platform/PrivilegedActions.h"

#include <filesystem>
#include <memory>

namespace corvane {

class LinuxChargeThresholds final : public ChargeThresholds {
public:
    LinuxChargeThresholds(std::shared_ptr<PrivilegedActions> actions, std::filesystem::path sysRoot = "/sys");
    std::vector<BatteryChargeThreshold> read() override;
    OperationResult writeEnd(const std::string& battery, std::int64_t percent) override;

private:
    // May be null: read() does not need it, and writeEnd() then returns a failure.
    std::shared_ptr<PrivilegedActions> actions_;
    std::filesystem::path root_;
};

} // namespace corvane
