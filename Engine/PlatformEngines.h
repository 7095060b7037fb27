#pragma once
// Every platform operation the engine, the status report and the presets use, in one seam, so
// that their logic runs on a recording fake in tests and on the real engines in the product.

#include "Models/CorvaneTypes.h"
#include "Platform/CommandRunner.h"
#include "Platform/CpuTickSource.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace corvane {

class PlatformEngines {
public:
    using ReclamationCompletion = std::function<void(bool success, std::string message)>;

    virtual ~PlatformEngines() = default;

    // SoC power telemetry
    virtual ClusterPowerSample sampleClusterPower() = 0;
    // Creates the power engine now: its creation sample opens the measuring window.
    virtual void startClusterPowerWindow() {}
    // A sample taken once at least window has passed since the power engine's creation.
    virtual ClusterPowerSample sampleClusterPowerAfter(std::chrono::nanoseconds) { return sampleClusterPower(); }

    // Memory and NAND monitor
    virtual SystemMemoryTelemetry sampleSystemMemory() = 0;
    virtual NANDWearTelemetry sampleNANDWear() = 0;
    virtual std::vector<ProcessFootprint> sampleProcessFootprints(std::int64_t limit) = 0;
    virtual std::vector<LeakAlert> detectMemoryLeaks() = 0;
    virtual CommandResult purgeInactiveRAM() = 0;

    // Battery and charge controller
    virtual BatteryPMUState sampleBatteryState() = 0;
    virtual void setChargeLimit(std::int64_t percent) = 0;
    // The limit the controller holds now, read without sampling or running any tool.
    virtual std::int64_t batteryChargeLimit() = 0;
    // Makes percent the limit the battery samples compare with, running no tool: for a limit that is
    // already in force, such as the stored one a report shows.
    virtual void adoptChargeLimit(std::int64_t) {}

    // Display and port manager
    virtual USBPowerTelemetry sampleUSBPower() = 0;
    virtual std::vector<USBDeviceTelemetry> detectUSBDevices() = 0;
    virtual std::vector<ScreenEDRMetrics> getScreenEDRMetrics() = 0;
    virtual bool isEDRClampedOnBattery() = 0;
    virtual void setEDRClamping(bool enabled) = 0;

    // VM balloon manager; the completion runs once, on a background thread.
    virtual std::vector<DetectedVirtualMachine> detectRunningVMs() = 0;
    virtual void triggerLiveReclamation(const DetectedVirtualMachine& vm, ReclamationCompletion completion) = 0;

    // Sleep and radio optimizer
    virtual void checkCurrentStatus() = 0;
    virtual bool isZeroDarkWakeEnabled() = 0;
    virtual bool isAWDLGated() = 0;
    virtual OperationResult setZeroDarkWakeSleep(bool enabled) = 0;
    virtual OperationResult setAWDLGated(bool gated) = 0;

    // Thread scheduler
    virtual bool pinToECores(Pid pid) = 0;
    virtual bool unpinFromECores(Pid pid) = 0;
    virtual void stopPWMDutyCycle(Pid pid) = 0;

    // Launch at login
    virtual bool isLaunchAtStartupEnabled() = 0;
    virtual OperationResult enableLaunchAtStartup() = 0;
    virtual OperationResult disableLaunchAtStartup() = 0;

    // Per-processor tick counters for the CPU load; none when the kernel does not answer.
    virtual std::optional<std::vector<ProcessorTicks>> processorTicks() = 0;

    // What the tab views act on beyond the above: duty cycles, suspension, the thermal charge pause.
    virtual void setPWMDutyCycle(Pid pid, std::int64_t dutyCyclePercent) = 0;
    virtual bool suspendProcess(Pid pid) = 0;
    virtual bool resumeProcess(Pid pid) = 0;
    virtual bool thermalChargePauseEnabled() = 0;
    virtual void setThermalChargePauseEnabled(bool enabled) = 0;
};

// The process-wide binding to the real platform engines (or the one a test installed).
PlatformEngines& sharedPlatformEngines();
std::shared_ptr<PlatformEngines> sharedPlatformEnginesHandle();

// Replaces the process-wide binding; nullptr restores the real one. For tests.
void installSharedPlatformEngines(std::shared_ptr<PlatformEngines> engines);

} // namespace corvane
