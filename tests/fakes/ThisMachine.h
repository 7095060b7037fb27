#pragma once
// What this machine has, read by the product's own readers, for tests of the real executable whose
// expected text depends on it.

#include "Platform/linux/LinuxChargeThresholds.h"
#include "Platform/linux/LinuxNetworkWake.h"
#include "Platform/linux/LinuxPeerToPeerRadio.h"

namespace corvane::testing {

inline bool machineHasBattery() { return !LinuxChargeThresholds(nullptr).read().empty(); }
inline bool machineHasNetworkWakeSource() { return !LinuxNetworkWake(nullptr, systemCommandRunner()).read().empty(); }
inline bool machineHasPeerToPeerDevice() {
    return !LinuxPeerToPeerRadio(nullptr, systemCommandRunner()).read().empty();
}

} // namespace corvane::testing
