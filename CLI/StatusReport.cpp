// The status command: one fresh sample from each platform engine, printed in eight sections.
#include "CLI/CommandLineInterface.h"

#include "CLI/ArgumentParsing.h"
#include "CLI/ChargeLimitInForce.h"
#include "CLI/ReportFormatting.h"
#include "CLI/StatusSnapshot.h"
#include "Models/Utf8Text.h"

namespace corvane {

namespace {

// Rates need an interval: the power sample spans at least this much from the power engine's creation.
constexpr std::chrono::milliseconds kPowerWindow{200};

// Gives the words true and false, not yes and no; the battery line prints them as they are.
const char* yesNo(bool value) { return value ? "true" : "false"; }

} // namespace

// Both output forms start here, so text and JSON show the same set of readings taken in the same
// order.
StatusSnapshot takeStatusSnapshot(const Services& services, UserDefaults& defaults) {
    // The power window opens first and the other samples are taken while it runs; only what is left of
    // it is slept before the power sample, so the report costs its samples and no busy waiting.
    // Obtaining the power engine creates it, and its creation sample opens the window.
    SoCPowerTelemetry& powerEngine = services.power();
    MemoryNANDMonitor& memoryEngine = services.memory();
    const SystemMemoryTelemetry memory = memoryEngine.sampleSystemMemory();
    const NANDWearTelemetry nand = memoryEngine.sampleNANDWear();
    const auto processes = memoryEngine.sampleProcessFootprints(5);
    const auto machines = services.vms().detectRunningVMs();
    BatteryPMUController& batteryEngine = services.battery();
    // The stored limit is handed over before the battery is sampled. With none stored, the engine
    // is sampled as it stands.
    if (auto stored = storedChargeLimit(defaults)) batteryEngine.adoptChargeLimit(*stored);
    const BatteryPMUState battery = batteryEngine.sampleBatteryState();
    SleepRadioOptimizer& sleepRadio = services.sleepRadio();
    // The four flags below are read only after this check, an order CorvaneEngine::refreshAll
    // keeps too.
    sleepRadio.checkCurrentStatus();
    const bool zeroDarkWake = sleepRadio.isZeroDarkWakeEnabled();
    const bool awdlGated = sleepRadio.isAWDLGated();
    const bool hasWakeSource = sleepRadio.hasNetworkWakeSource();
    const bool hasPeerToPeer = sleepRadio.hasPeerToPeerDevice();
    // Taken whether or not there is a battery: the text report falls back on it when the battery
    // gives no temperature, and the JSON report lists it beside the battery.
    const std::optional<double> machineTemperature = services.thermal().hottestCelsius();
    DisplayPortManager& display = services.display();
    const auto screens = display.getScreenEDRMetrics();
    const auto devices = display.detectUSBDevices();
    const USBPowerTelemetry usb = display.sampleUSBPower();
    // Must stay the last sample, since the work above fills the window. If that work took 150 ms,
    // about 50 ms of the 200 are left to sleep; if it took 300 ms, none are.
    const ClusterPowerSample power = powerEngine.sampleClusterPowerAfter(kPowerWindow);
    // Aggregate initialisation goes by position, so this list must follow the field order of
    // StatusSnapshot. The four flags in the middle are all bool, and a swap among them would
    // compile without a word.
    return {power,        memory,    nand,          processes,     machines, battery, machineTemperature,
            zeroDarkWake, awdlGated, hasWakeSource, hasPeerToPeer, screens,  devices, usb};
}

// Works from the snapshot alone and takes no reading of its own. Names that come from processes,
// machines, screens and devices go through terminalText before they are printed.
void printStatusText(const StatusSnapshot& snapshot, std::ostream& out) {
    // Adds one newline and does not flush. The section headings begin with a newline of their own,
    // which gives the blank line between sections.
    auto line = [&out](const std::string& text) { out << text << '\n'; };
    // Bound by position, as in the JSON report; the field hottestSensorCelsius goes by the name
    // machineTemperature here.
    const auto& [power, memory, nand, processes, machines, battery, machineTemperature, zeroDarkWake, awdlGated,
                 hasWakeSource, hasPeerToPeer, screens, devices, usb] = snapshot;

    line("=== CORVANE KERNEL TELEMETRY ===");
    line("\n[1] SoC Clocks & Power (libIOReport Energy Model)");
    line(formatted("  \u2022 E-Cores: %.1f mW", power.ecpuMilliwatts));
    line(formatted("  \u2022 P-Cores: %.1f mW", power.pcpuMilliwatts));
    line(formatted("  \u2022 GPU:     %.1f mW", power.gpuMilliwatts));
    line(formatted("  \u2022 ANE:     %.1f mW", power.aneMilliwatts));
    line(formatted("  \u2022 DRAM:    %.1f mW", power.dramMilliwatts));
    // The note is appended after formatting, so it is plain text and never read as a format
    // string.
    line(formatted("  \u2022 Total:   %.2f Watts", power.totalWatts()) +
         (power.isEstimated ? " (estimated: no energy counters readable)" : ""));

    line("\n[2] Memory & NAND Wear (proc_pid_rusage & vm_stat)");
    // Inside a format string a percent sign is written %%, while the lines put together with + use
    // a single one. Sizes are decimal: 3,400,000,000 wired bytes print as 3.4 GB.
    line(formatted("  \u2022 RAM Usage:   %.1f%% (Wired: %.1f GB, Active: %.1f GB, Compressed: %.1f GB)",
                   memory.usedRAMPercent(), static_cast<double>(memory.wiredBytes) / 1e9,
                   static_cast<double>(memory.activeBytes) / 1e9, static_cast<double>(memory.compressedBytes) / 1e9));
    line(formatted("  \u2022 Swap Usage:  %.1f GB / %.1f GB", static_cast<double>(memory.swapUsedBytes) / 1e9,
                   static_cast<double>(memory.swapTotalBytes) / 1e9));
    line(formatted("  \u2022 NAND TBW:    %.3f TB lifetime written", nand.cumulativeTBW()));
    line(formatted("  \u2022 Write Speed: %.2f MB/s (~%.1f GB/day projected wear)", nand.writeRateMBPerSec(),
                   nand.projectedGBPerDay()));

    line("\n[3] Top Processes (ri_phys_footprint - Dirty+Compressed+Swap)");
    for (const auto& process : processes) {
        // The fixed widths keep the columns aligned: the name is padded or cut to 26, after
        // terminalText has changed it. %5d is only a minimum, so PID 412 gets two leading spaces,
        // while a six-digit PID is printed whole and shifts its row by one.
        line("  \u2022 PID " + formatted("%5d", process.pid) + " | " + paddedOrCut(terminalText(process.name), 26) +
             " | " + formatted("%6.1f MB physical", process.physicalFootprintMB()) + " " +
             (process.isBackgroundQoS ? "[E-Core Pinned]" : ""));
    }

    line("\n[4] Linux VMs & Docker (VZVirtioTraditionalMemoryBalloonDevice)");
    if (machines.empty()) line("  \u2022 No active Linux VMs or Docker instances.");
    for (const auto& vm : machines) {
        // The string returned by terminalText is a temporary that lives until the end of the full
        // expression, so its c_str() stays valid for the whole formatted call. Storing that
        // pointer first and using it in a later statement would leave it dangling.
        line(formatted("  \u2022 [%s] PID %d: %.1f MB (reclaimable: ~%.0f MB)", terminalText(vm.name).c_str(), vm.pid,
                       vm.memoryFootprintMB, vm.balloonReclaimableMB));
    }

    line("\n[5] Battery & PMU (AppleSMC CHTE/CHIE/ACLC/TB0T)");
    // Without a battery the charge, limit and health lines are left out, and the temperature line
    // appears only if some sensor reads.
    if (!battery.isBatteryPresent) {
        line("  \u2022 No battery on this machine.");
        if (machineTemperature)
            line(formatted("  \u2022 Temperature:  %.1f \u00B0C (hottest sensor)", *machineTemperature));
    } else {
        line("  \u2022 Charge Level: " + std::to_string(battery.chargePercent) +
             "% (Plugged in: " + yesNo(battery.isPluggedIn) + ", Charging: " + yesNo(battery.isCharging) + ")");
        // The battery's own sensor comes first, then the hottest sensor of the machine, then a
        // plain statement that there is none. The label names the source: an unmeasured battery
        // beside a 61.5 degree sensor prints 61.5 with the hottest-sensor note.
        if (battery.isTemperatureMeasured) {
            line(formatted("  \u2022 Temperature:  %.1f \u00B0C (TB0T sensor)", battery.batteryTemperatureCelsius));
        } else if (machineTemperature) {
            line(formatted("  \u2022 Temperature:  %.1f \u00B0C (hottest sensor; the battery reports none)",
                           *machineTemperature));
        } else {
            line("  \u2022 Temperature:  not reported");
        }
        // The std::string is needed: adding the conditional's const char* to a bare literal would
        // be a sum of two pointers, which does not compile.
        line(std::string("  \u2022 AC Bypass:    ") +
             (battery.hardwareACPassThrough ? "ACTIVE (Hardware Pass-Through)" : "Inactive"));
        // The limit is shown even if the battery cannot enforce it; the suffix then marks it as a
        // stored value only.
        line("  \u2022 Charge Limit: " + std::to_string(battery.chargeLimitPercent) + "%" +
             (battery.lacksChargeThreshold ? " (stored; the battery has no charge threshold)" : ""));
        line("  \u2022 Health/Cycle: " + std::to_string(battery.healthPercent) + "% health / " +
             std::to_string(battery.cycleCount) + " cycles");
    }

    line("\n[6] Sleep & Radios (network wake sources & Wi-Fi P2P)");
    // Missing hardware is tested first, so the flag is not shown as a state on a machine with
    // nothing to switch. These are the cases in which the JSON report writes null.
    line(std::string("  \u2022 Zero Dark-Wake Sleep: ") + (!hasWakeSource ? "No network wake source on this machine"
                                                           : zeroDarkWake ? "ENABLED (network wake sources off)"
                                                                          : "Disabled (Default)"));
    line(std::string("  \u2022 AWDL Gating:          ") + (!hasPeerToPeer
                                                               ? "No Wi-Fi peer-to-peer device on this machine"
                                                           : awdlGated ? "GATED (P2P device stopped - zero ping jitter)"
                                                                       : "Active (Wi-Fi P2P running)"));

    line("\n[7] Display & Ports (CoreDisplay EDR & IOUSBHostDevice)");
    for (const auto& screen : screens) {
        line(formatted("  \u2022 Screen: %s | Max EDR: %.1f (Potential: %.1f)", terminalText(screen.name).c_str(),
                       screen.maxEDR, screen.potentialEDR));
    }
    // Printed even when the count is 0, so the section has a line when no screen or device was
    // found.
    line("  \u2022 USB Devices Connected: " + std::to_string(devices.size()));
    for (const auto& device : devices) {
        std::string text = "    - " + terminalText(device.name) + " by " + terminalText(device.vendor);
        if (device.isVampireDongle) text += formatted(" [VAMPIRE DONGLE ~%.1fW]", device.estimatedStandbyWatts);
        line(text);
    }

    line("\n[8] USB Power Delivery (In & Out - AppleSmartBattery)");
    // The cast gives %lld exactly the type it expects, whatever integer type the field has on the
    // platform; a mismatch in a variadic call is undefined behaviour.
    line(formatted("  \u2022 USB-PD Power In:  %.2f W (%.1fV @ %.2fA) from %s (%lldW)", usb.powerInWatts, usb.voltageIn,
                   usb.currentInAmps, terminalText(usb.adapterDescription).c_str(),
                   static_cast<long long>(usb.adapterRatingWatts)));
    line(formatted("  \u2022 USB Ports Out:    %.3f W (%zu port(s) delivering power)", usb.totalPowerOutWatts,
                   usb.perPortOut.size()));
    for (const auto& port : usb.perPortOut) {
        // Each port is given in milliwatts, while the total above is in watts: 4500.0 mW here
        // corresponds to 4.500 W there.
        line(formatted("    - Port #%lld: %.1f mW (%.0f mA @ %.1fV, VConn: %.0f mW)",
                       static_cast<long long>(port.portIndex), port.totalPowerMilliwatts, port.currentMilliAmps,
                       port.voltageVolts, port.vconnPowerMilliwatts));
    }
    line("=======================================");
}

void CommandLineInterface::printStatus(std::ostream& out) {
    printStatusText(takeStatusSnapshot(services_, *services_.defaults()), out);
}

void CommandLineInterface::printStatusJson(std::ostream& out) {
    // The qualifier is required. Inside the class, the plain name finds this member, which hides
    // the free function and accepts only a stream.
    corvane::printStatusJson(takeStatusSnapshot(services_, *services_.defaults()), out);
}

void CommandLineInterface::handleStatus(const Arguments& args, std::ostream& out) {
    // The empty check must come first, as args[0] does not exist without arguments. Only the first
    // argument counts, in upper or lower case; anything else gives the text report.
    if (!args.empty() && lowercased(args[0]) == "--json") {
        printStatusJson(out);
    } else {
        printStatus(out);
    }
}

} // namespace corvane
