// The binding of the platform seam to each engine's process-wide instance.
#include "Engine/PlatformEngines.h"

#include "Subsystems/BatteryPMUController.h"
#include "Subsystems/DisplayPortManager.h"
#include "Subsystems/LaunchAtLoginManager.h"
#include "Subsystems/MemoryNANDMonitor.h"
#include "Subsystems/SleepRadioOptimizer.h"
#include "Subsystems/SoCPowerTelemetry.h"
#include "Subsystems/ThreadScheduler.h"
#include "Subsystems/VMBalloonManager.h"

namespace corvane {

namespace {

// Adapter whose methods forward to the process-wide engine for their feature. Each engine is
// looked up inside the call and no reference to it is kept, so constructing this object reaches
// none of them, and two adapters would act on the same engines. The tick source is the only thing
// held here. Arguments and results pass through unchecked and unchanged.
class SystemPlatformEngines final : public PlatformEngines {
public:
    ClusterPowerSample sampleClusterPower() override { return SoCPowerTelemetryEngine::shared().sampleClusterPower(); }
    // Obtaining the engine is the whole step: nothing is sampled and nothing is returned, so
    // whatever starts the window has to happen inside shared().
    void startClusterPowerWindow() override { SoCPowerTelemetryEngine::shared(); }
    ClusterPowerSample sampleClusterPowerAfter(std::chrono::nanoseconds window) override {
        return SoCPowerTelemetryEngine::shared().sampleClusterPowerAfter(window);
    }

    SystemMemoryTelemetry sampleSystemMemory() override { return MemoryNANDMonitorEngine::shared().sampleSystemMemory(); }
    NANDWearTelemetry sampleNANDWear() override { return MemoryNANDMonitorEngine::shared().sampleNANDWear(); }
    // The limit goes on as given, zero and negative values included; nothing is clamped here.
    std::vector<ProcessFootprint> sampleProcessFootprints(std::int64_t limit) override {
        return MemoryNANDMonitorEngine::shared().sampleProcessFootprints(limit);
    }
    std::vector<LeakAlert> detectMemoryLeaks() override { return MemoryNANDMonitorEngine::shared().detectMemoryLeaks(); }
    CommandResult purgeInactiveRAM() override { return MemoryNANDMonitorEngine::shared().purgeInactiveRAM(); }

    BatteryPMUState sampleBatteryState() override { return BatteryPMUControllerEngine::shared().sampleBatteryState(); }
    // No range check happens here. The 50 to 100 rule in storedChargeLimit covers only a value
    // read back from the settings, so other callers must bring a percent the engine accepts.
    void setChargeLimit(std::int64_t percent) override { BatteryPMUControllerEngine::shared().setChargeLimit(percent); }
    // Answers with the engine's target, which is a separate question from the sampled battery
    // state.
    std::int64_t batteryChargeLimit() override { return BatteryPMUControllerEngine::shared().targetChargeLimitPercent(); }
    void adoptChargeLimit(std::int64_t percent) override { BatteryPMUControllerEngine::shared().adoptChargeLimit(percent); }

    USBPowerTelemetry sampleUSBPower() override { return DisplayPortManagerEngine::shared().sampleUSBPower(); }
    std::vector<USBDeviceTelemetry> detectUSBDevices() override { return DisplayPortManagerEngine::shared().detectUSBDevices(); }
    std::vector<ScreenEDRMetrics> getScreenEDRMetrics() override {
        return DisplayPortManagerEngine::shared().getScreenEDRMetrics();
    }
    bool isEDRClampedOnBattery() override { return DisplayPortManagerEngine::shared().isEDRClampedOnBattery(); }
    void setEDRClamping(bool enabled) override { DisplayPortManagerEngine::shared().setEDRClamping(enabled); }

    std::vector<DetectedVirtualMachine> detectRunningVMs() override { return VMBalloonManagerEngine::shared().detectRunningVMs(); }
    // The callback is handed on as an rvalue, so this frame must not use it after the call.
    void triggerLiveReclamation(const DetectedVirtualMachine& vm, ReclamationCompletion completion) override {
        VMBalloonManagerEngine::shared().triggerLiveReclamation(vm, std::move(completion));
    }

    void checkCurrentStatus() override { SleepRadioOptimizerEngine::shared().checkCurrentStatus(); }
    bool isZeroDarkWakeEnabled() override { return SleepRadioOptimizerEngine::shared().isZeroDarkWakeEnabled(); }
    bool isAWDLGated() override { return SleepRadioOptimizerEngine::shared().isAWDLGated(); }
    OperationResult setZeroDarkWakeSleep(bool enabled) override {
        return SleepRadioOptimizerEngine::shared().setZeroDarkWakeSleep(enabled);
    }
    OperationResult setAWDLGated(bool gated) override { return SleepRadioOptimizerEngine::shared().setAWDLGated(gated); }

    bool pinToECores(Pid pid) override { return ThreadSchedulerEngine::shared().pinToECores(pid); }
    bool unpinFromECores(Pid pid) override { return ThreadSchedulerEngine::shared().unpinFromECores(pid); }
    // Unlike the pin calls, this returns nothing, so a caller cannot tell from it whether the
    // process was affected.
    void stopPWMDutyCycle(Pid pid) override { ThreadSchedulerEngine::shared().stopPWMDutyCycle(pid); }

    bool isLaunchAtStartupEnabled() override { return LaunchAtLoginManager::shared().isLaunchAtStartupEnabled(); }
    OperationResult enableLaunchAtStartup() override { return LaunchAtLoginManager::shared().enableLaunchAtStartup(); }
    OperationResult disableLaunchAtStartup() override { return LaunchAtLoginManager::shared().disableLaunchAtStartup(); }

    // The one call answered from a member instead of a shared engine. No source and a source that
    // has no reading both come back as none, so callers need a single check.
    std::optional<std::vector<ProcessorTicks>> processorTicks() override {
        return cpuTicks_ ? cpuTicks_->processorTicks() : std::nullopt;
    }

    void setPWMDutyCycle(Pid pid, std::int64_t dutyCyclePercent) override {
        ThreadSchedulerEngine::shared().setPWMDutyCycle(pid, dutyCyclePercent);
    }
    bool suspendProcess(Pid pid) override { return ThreadSchedulerEngine::shared().suspendProcess(pid); }
    bool resumeProcess(Pid pid) override { return ThreadSchedulerEngine::shared().resumeProcess(pid); }
    bool thermalChargePauseEnabled() override { return BatteryPMUControllerEngine::shared().thermalChargePauseEnabled(); }
    // The pause belongs to the battery engine, the same one that holds the charge limit, and not
    // to a thermal one.
    void setThermalChargePauseEnabled(bool enabled) override {
        BatteryPMUControllerEngine::shared().setThermalChargePauseEnabled(enabled);
    }

private:
    // Fetched while the adapter is constructed, not on first use. The pointer may be null, which
    // processorTicks tests before each use.
    std::shared_ptr<CpuTickSource> cpuTicks_ = systemCpuTickSource();
};

} // namespace

// Each call builds a new adapter with its own tick source pointer, while the engines behind it
// stay shared. The concrete class is local to this file, so callers depend on the interface alone.
std::shared_ptr<PlatformEngines> makeSystemPlatformEngines() { return std::make_shared<SystemPlatformEngines>(); }

} // namespace corvane
