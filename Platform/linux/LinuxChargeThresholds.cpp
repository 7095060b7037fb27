/*
 * Reads battery charge limits from sysfs and passes changes to the privileged actions as a named
 * request, so nothing here writes to sysfs directly.
 */
#include "Platform/linux/LinuxChargeThresholds.h"

#include "Platform/linux/LinuxRegistry.h"
#include "Platform/linux/SysfsValues.h"

namespace corvane {

LinuxChargeThresholds::LinuxChargeThresholds(std::shared_ptr<PrivilegedActions> actions, std::filesystem::path sysRoot)
    : actions_(std::move(actions)), root_(std::move(sysRoot)) {}

std::vector<BatteryChargeThreshold> LinuxChargeThresholds::read() {
    std::vector<BatteryChargeThreshold> batteries;
    for (const PowerSupplyFolder& supply : listPowerSupplies(root_)) {
        // Scope "Device" marks a peripheral's own battery, such as a wireless mouse's, which does
        // not power this machine.
        if (supply.type != "Battery" || readSysfsText(supply.dir / "scope") == "Device") continue;
        // A missing "present" file counts as present; only a 0 skips the battery.
        if (readSysfsInteger(supply.dir / "present").value_or(1) == 0) continue;
        batteries.push_back({supply.name, readSysfsInteger(supply.dir / "charge_control_end_threshold", 0, 100),
                             readSysfsInteger(supply.dir / "charge_control_start_threshold", 0, 100)});
    }
    return batteries;
}

OperationResult LinuxChargeThresholds::writeEnd(const std::string& battery, std::int64_t percent) {
    if (!actions_) return {false, "no privileged actions"};
    return actions_->perform({"charge-limit", battery, std::to_string(percent)});
}

} // namespace corvane
