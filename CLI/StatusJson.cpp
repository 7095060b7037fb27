// `status --json`: the report's readings for scripts, written with nlohmann's JSON library.
#include "CLI/StatusSnapshot.h"

#include <nlohmann/json.hpp>

namespace corvane {

namespace {

using nlohmann::json;

// Divides by decimal gigabytes, so 17,179,869,184 bytes come out as about 17.18 and not 16.
// printStatusText divides by the same 1e9, which keeps both reports in step.
double gigabytes(std::uint64_t bytes) { return static_cast<double>(bytes) / 1e9; }

// What the machine has no hardware for is null, never a fallback value.
template <typename T> json orNull(bool present, const T& value) { return present ? json(value) : json(nullptr); }

json processJson(const ProcessFootprint& process) {
    // nlohmann turns a braced list into an object only when each element is a pair that starts
    // with a string. One entry without a string key would make the whole list a JSON array
    // instead.
    return {{"pid", process.pid},
            {"name", process.name},
            {"physicalFootprintMB", process.physicalFootprintMB()},
            {"isECorePinned", process.isBackgroundQoS}};
}

json machineJson(const DetectedVirtualMachine& vm) {
    return {{"name", vm.name},
            {"pid", vm.pid},
            {"memoryFootprintMB", vm.memoryFootprintMB},
            {"balloonReclaimableMB", vm.balloonReclaimableMB}};
}

json screenJson(const ScreenEDRMetrics& screen) {
    return {{"name", screen.name}, {"maxEDR", screen.maxEDR}, {"potentialEDR", screen.potentialEDR}};
}

json usbDeviceJson(const USBDeviceTelemetry& device) {
    // The standby estimate is written only for a device flagged as a dongle and is null otherwise,
    // so a script cannot take an unused number for a reading. Both branches are wrapped in json
    // because the conditional operator needs one common type.
    return {{"name", device.name},
            {"vendor", device.vendor},
            {"isVampireDongle", device.isVampireDongle},
            {"estimatedStandbyWatts", device.isVampireDongle ? json(device.estimatedStandbyWatts) : json(nullptr)}};
}

json portJson(const USBPortPowerOut& port) {
    return {{"portIndex", port.portIndex},
            {"totalPowerMilliwatts", port.totalPowerMilliwatts},
            {"currentMilliAmps", port.currentMilliAmps},
            {"voltageVolts", port.voltageVolts},
            {"vconnPowerMilliwatts", port.vconnPowerMilliwatts}};
}

template <typename T, typename Convert> json arrayOf(const std::vector<T>& items, Convert convert) {
    // Starts from an explicit array because a default-constructed json is null: an empty list must
    // print as [] so that scripts can loop over it without a check.
    json array = json::array();
    for (const T& item : items) array.push_back(convert(item));
    return array;
}

} // namespace

// Builds the whole object in memory and writes it once at the end. nlohmann's default object sorts
// its keys, so members come out alphabetically, batteryAndPMU first, whatever the order of the
// assignments here.
void printStatusJson(const StatusSnapshot& snapshot, std::ostream& out) {
    // The names bind by position to the fields of StatusSnapshot. A field added or moved there
    // must be matched here; two swapped neighbours of the same type, such as the four flags, would
    // still compile and be reported under each other's keys.
    const auto& [power, memory, nand, processes, machines, battery, hottestSensor, zeroDarkWake, awdlGated,
                 hasWakeSource, hasPeerToPeer, screens, devices, usb] = snapshot;
    json report;
    report["socPower"] = {{"eCoresMilliwatts", power.ecpuMilliwatts}, {"pCoresMilliwatts", power.pcpuMilliwatts},
                          {"gpuMilliwatts", power.gpuMilliwatts},     {"aneMilliwatts", power.aneMilliwatts},
                          {"dramMilliwatts", power.dramMilliwatts},   {"totalWatts", power.totalWatts()},
                          {"isEstimated", power.isEstimated}};
    report["memoryAndNAND"] = {
        {"ramUsedPercent", memory.usedRAMPercent()},        {"wiredGB", gigabytes(memory.wiredBytes)},
        {"activeGB", gigabytes(memory.activeBytes)},        {"compressedGB", gigabytes(memory.compressedBytes)},
        {"swapUsedGB", gigabytes(memory.swapUsedBytes)},    {"swapTotalGB", gigabytes(memory.swapTotalBytes)},
        {"nandLifetimeWrittenTB", nand.cumulativeTBW()},    {"writeSpeedMBPerSec", nand.writeRateMBPerSec()},
        {"projectedWearGBPerDay", nand.projectedGBPerDay()}};
    report["topProcesses"] = arrayOf(processes, processJson);
    report["virtualMachines"] = arrayOf(machines, machineJson);
    // Without a battery the "battery" key is still written, with null as its value, so the shape
    // of the section does not change.
    json batteryJson = nullptr;
    if (battery.isBatteryPresent) {
        // With a battery present, only its temperature can still be null. The charge limit is
        // written even where the battery has no threshold to enforce it, and hasChargeThreshold
        // tells the two cases apart.
        batteryJson = {{"chargePercent", battery.chargePercent},
                       {"isPluggedIn", battery.isPluggedIn},
                       {"isCharging", battery.isCharging},
                       {"temperatureCelsius", orNull(battery.isTemperatureMeasured, battery.batteryTemperatureCelsius)},
                       {"isACBypassActive", battery.hardwareACPassThrough},
                       {"chargeLimitPercent", battery.chargeLimitPercent},
                       {"hasChargeThreshold", !battery.lacksChargeThreshold},
                       {"healthPercent", battery.healthPercent},
                       {"cycleCount", battery.cycleCount}};
    }
    // Both arguments are evaluated before orNull chooses, so an empty optional needs value_or
    // here. Its 0 is never printed, because has_value() is false in that case and null is written.
    report["batteryAndPMU"] = {{"battery", batteryJson},
                               {"hottestSensorCelsius", orNull(hottestSensor.has_value(), hottestSensor.value_or(0))}};
    // Here false means the switch is off, while null means the machine has nothing to switch.
    report["sleepAndRadios"] = {{"isZeroDarkWakeEnabled", orNull(hasWakeSource, zeroDarkWake)},
                                {"isAWDLGated", orNull(hasPeerToPeer, awdlGated)}};
    report["displayAndPorts"] = {{"screens", arrayOf(screens, screenJson)},
                                 {"usbDevicesConnected", devices.size()},
                                 {"usbDevices", arrayOf(devices, usbDeviceJson)}};
    report["usbPowerDelivery"] = {{"powerInWatts", usb.powerInWatts},
                                  {"voltageInVolts", usb.voltageIn},
                                  {"currentInAmps", usb.currentInAmps},
                                  {"adapterDescription", usb.adapterDescription},
                                  {"adapterRatingWatts", usb.adapterRatingWatts},
                                  {"portsOutWatts", usb.totalPowerOutWatts},
                                  {"portsDelivering", usb.perPortOut.size()},
                                  {"portsOut", arrayOf(usb.perPortOut, portJson)}};
    // Names are the processes' and devices' own bytes: invalid UTF-8 becomes U+FFFD, never an error.
    out << report.dump(2, ' ', false, json::error_handler_t::replace) << '\n';
}

} // namespace corvane
