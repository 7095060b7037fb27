#pragma once
// One fresh sample of every area, taken back to back: what the status report prints, as text or
// as JSON.

#include "Engine/Services.h"
#include "Engine/UserDefaults.h"
#include "Models/CorvaneTypes.h"

#include <optional>
#include <ostream>
#include <vector>

namespace corvane {

struct StatusSnapshot {
    ClusterPowerSample power;
    SystemMemoryTelemetry memory;
    NANDWearTelemetry nand;
    std::vector<ProcessFootprint> processes; // the five largest footprints
    std::vector<DetectedVirtualMachine> machines;
    BatteryPMUState battery;
    std::optional<double> hottestSensorCelsius; // none when no sensor reads
    bool isZeroDarkWakeEnabled = false;
    bool isAWDLGated = false;
    bool hasNetworkWakeSource = false;
    bool hasPeerToPeerDevice = false;
    std::vector<ScreenEDRMetrics> screens;
    std::vector<USBDeviceTelemetry> usbDevices;
    USBPowerTelemetry usbPower;
};

StatusSnapshot takeStatusSnapshot(const Services& services, UserDefaults& defaults);

// The fixed-layout text report, eight numbered sections.
void printStatusText(const StatusSnapshot& snapshot, std::ostream& out);
// The same readings as one JSON object: a member per section, units in the member names, null
// where the machine has no such hardware. Names keep their bytes (escaped), invalid UTF-8 replaced.
void printStatusJson(const StatusSnapshot& snapshot, std::ostream& out);

} // namespace corvane
