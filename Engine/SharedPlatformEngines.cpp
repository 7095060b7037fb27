// The binding of the platform seam to each engine's process-wide instance.
#include "Engine/PlatformEngines.h"

#include "Platform/linux/LinuxCpuTicks.h"

#if __has_include("Subsystems/SoCPowerTelemetry.h") && __has_include("Subsystems/MemoryNANDMonitor.h") &&  \
    __has_include("Subsystems/BatteryPMUController.h") && __has_include("Subsystems/DisplayPortManager.h") && \
    __has_include("Subsystems/VMBalloonManager.h") && __has_include("Subsystems/SleepRadioOptimizer.h") &&    \
    __has_include("Subsystems/LaunchAtLoginManager.h")
#define CORVANE_HAVE_PLATFORM_ENGINES 1
#include "Subsystems/BatteryPMUController.h"
#include "Subsystems/DisplayPortManager.h"
#include "Subsystems/LaunchAtLoginManager.h"
#include "Subsystems/MemoryNANDMonitor.h"
#include "Subsystems/SleepRadioOptimizer.h"
#include "Subsystems/SoCPowerTelemetry.h"
#include "Subsystems/VMBalloonManager.h"
#endif
#include "Subsystems/ThreadScheduler.h"

namespace corvane {

namespace {

#ifdef CORVANE_HAVE_PLATFORM_ENGINES

class SystemPlatformEngines final : public PlatformEngines {
public:
    ClusterPowerSample sampleClusterPower() override { return SoCPowerTelemetryEngine::shared().sampleClusterPower(); }

    SystemMemoryTelemetry sampleSystemMemory() override { return MemoryNANDMonitorEngine::shared().sampleSystemMemory(); }
    NANDWearTelemetry sampleNANDWear() override { return MemoryNANDMonitorEngine::shared().sampleNANDWear(); }
    std::vector<ProcessFootprint> sampleProcessFootprints(std::int64_t limit) override {
        return MemoryNANDMonitorEngine::shared().sampleProcessFootprints(limit);
    }
    std::vector<LeakAlert> detectMemoryLeaks() override { return MemoryNANDMonitorEngine::shared().detectMemoryLeaks(); }
    CommandResult purgeInactiveRAM() override { return MemoryNANDMonitorEngine::shared().purgeInactiveRAM(); }

    BatteryPMUState sampleBatteryState() override { return BatteryPMUControllerEngine::shared().sampleBatteryState(); }
    void setChargeLimit(std::int64_t percent) override { BatteryPMUControllerEngine::shared().setChargeLimit(percent); }
    std::int64_t batteryChargeLimit() override { return BatteryPMUControllerEngine::shared().targetChargeLimitPercent(); }

    USBPowerTelemetry sampleUSBPower() override { return DisplayPortManagerEngine::shared().sampleUSBPower(); }
    std::vector<USBDeviceTelemetry> detectUSBDevices() override { return DisplayPortManagerEngine::shared().detectUSBDevices(); }
    std::vector<ScreenEDRMetrics> getScreenEDRMetrics() override {
        return DisplayPortManagerEngine::shared().getScreenEDRMetrics();
    }
    bool isEDRClampedOnBattery() override { return DisplayPortManagerEngine::shared().isEDRClampedOnBattery(); }
    void setEDRClamping(bool enabled) override { DisplayPortManagerEngine::shared().setEDRClamping(enabled); }

    std::vector<DetectedVirtualMachine> detectRunningVMs() override { return VMBalloonManagerEngine::shared().detectRunningVMs(); }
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
    void stopPWMDutyCycle(Pid pid) override { ThreadSchedulerEngine::shared().stopPWMDutyCycle(pid); }

    bool isLaunchAtStartupEnabled() override { return LaunchAtLoginManager::shared().isLaunchAtStartupEnabled(); }

    std::optional<std::vector<ProcessorTicks>> processorTicks() override { return cpuTicks_.processorTicks(); }

private:
    LinuxCpuTicks cpuTicks_;
};

#else

// The area engines land separately. Until every one of them is present, each operation answers
// the way its engine does when the hardware gives no reading; the scheduler and the CPU counters
// are real already.
class SystemPlatformEngines final : public PlatformEngines {
public:
    ClusterPowerSample sampleClusterPower() override { return {.timestamp = std::chrono::system_clock::now()}; }
    SystemMemoryTelemetry sampleSystemMemory() override { return {}; }
    NANDWearTelemetry sampleNANDWear() override { return {}; }
    std::vector<ProcessFootprint> sampleProcessFootprints(std::int64_t) override { return {}; }
    std::vector<LeakAlert> detectMemoryLeaks() override { return {}; }
    CommandResult purgeInactiveRAM() override { return {}; }
    BatteryPMUState sampleBatteryState() override { return {.chargeLimitPercent = limit_}; }
    void setChargeLimit(std::int64_t percent) override { limit_ = percent; }
    std::int64_t batteryChargeLimit() override { return limit_; }
    USBPowerTelemetry sampleUSBPower() override { return {.adapterDescription = "None"}; }
    std::vector<USBDeviceTelemetry> detectUSBDevices() override { return {}; }
    std::vector<ScreenEDRMetrics> getScreenEDRMetrics() override { return {}; }
    bool isEDRClampedOnBattery() override { return edrClamped_; }
    void setEDRClamping(bool enabled) override { edrClamped_ = enabled; }
    std::vector<DetectedVirtualMachine> detectRunningVMs() override { return {}; }
    void triggerLiveReclamation(const DetectedVirtualMachine&, ReclamationCompletion completion) override {
        completion(false, "VM reclamation is not available.");
    }
    void checkCurrentStatus() override {}
    bool isZeroDarkWakeEnabled() override { return false; }
    bool isAWDLGated() override { return false; }
    OperationResult setZeroDarkWakeSleep(bool) override { return {}; }
    OperationResult setAWDLGated(bool) override { return {}; }
    bool pinToECores(Pid pid) override { return ThreadSchedulerEngine::shared().pinToECores(pid); }
    bool unpinFromECores(Pid pid) override { return ThreadSchedulerEngine::shared().unpinFromECores(pid); }
    void stopPWMDutyCycle(Pid pid) override { ThreadSchedulerEngine::shared().stopPWMDutyCycle(pid); }
    bool isLaunchAtStartupEnabled() override { return false; }
    std::optional<std::vector<ProcessorTicks>> processorTicks() override { return cpuTicks_.processorTicks(); }

private:
    LinuxCpuTicks cpuTicks_;
    std::int64_t limit_ = 80;
    bool edrClamped_ = true;
};

#endif

} // namespace

std::shared_ptr<PlatformEngines> makeSystemPlatformEngines() { return std::make_shared<SystemPlatformEngines>(); }

} // namespace corvane
