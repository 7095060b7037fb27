// The binding of the platform seam to each engine's process-wide instance.
//
// The area engines land one by one. An area whose engine is not in the tree yet answers the way
// that engine does when the hardware gives no reading, so the rest of the product runs meanwhile.
#include "Engine/PlatformEngines.h"

#include "Platform/linux/LinuxCpuTicks.h"
#include "Subsystems/ThreadScheduler.h"

#if __has_include("Subsystems/SoCPowerTelemetry.h")
#include "Subsystems/SoCPowerTelemetry.h"
#define CORVANE_BIND_SOC_POWER 1
#endif
#if __has_include("Subsystems/MemoryNANDMonitor.h")
#include "Subsystems/MemoryNANDMonitor.h"
#define CORVANE_BIND_MEMORY_MONITOR 1
#endif
#if __has_include("Subsystems/BatteryPMUController.h")
#include "Subsystems/BatteryPMUController.h"
#define CORVANE_BIND_BATTERY 1
#endif
#if __has_include("Subsystems/DisplayPortManager.h")
#include "Subsystems/DisplayPortManager.h"
#define CORVANE_BIND_DISPLAY 1
#endif
#if __has_include("Subsystems/VMBalloonManager.h")
#include "Subsystems/VMBalloonManager.h"
#define CORVANE_BIND_VM 1
#endif
#if __has_include("Subsystems/SleepRadioOptimizer.h")
#include "Subsystems/SleepRadioOptimizer.h"
#define CORVANE_BIND_SLEEP_RADIO 1
#endif
#if __has_include("Subsystems/LaunchAtLoginManager.h")
#include "Subsystems/LaunchAtLoginManager.h"
#define CORVANE_BIND_LAUNCH_AT_LOGIN 1
#endif

namespace corvane {

namespace {

class SystemPlatformEngines final : public PlatformEngines {
public:
#ifdef CORVANE_BIND_SOC_POWER
    ClusterPowerSample sampleClusterPower() override { return SoCPowerTelemetryEngine::shared().sampleClusterPower(); }
#else
    ClusterPowerSample sampleClusterPower() override { return {.timestamp = std::chrono::system_clock::now()}; }
#endif

#ifdef CORVANE_BIND_MEMORY_MONITOR
    SystemMemoryTelemetry sampleSystemMemory() override { return MemoryNANDMonitorEngine::shared().sampleSystemMemory(); }
    NANDWearTelemetry sampleNANDWear() override { return MemoryNANDMonitorEngine::shared().sampleNANDWear(); }
    std::vector<ProcessFootprint> sampleProcessFootprints(std::int64_t limit) override {
        return MemoryNANDMonitorEngine::shared().sampleProcessFootprints(limit);
    }
    std::vector<LeakAlert> detectMemoryLeaks() override { return MemoryNANDMonitorEngine::shared().detectMemoryLeaks(); }
    CommandResult purgeInactiveRAM() override { return MemoryNANDMonitorEngine::shared().purgeInactiveRAM(); }
#else
    SystemMemoryTelemetry sampleSystemMemory() override { return {}; }
    NANDWearTelemetry sampleNANDWear() override { return {}; }
    std::vector<ProcessFootprint> sampleProcessFootprints(std::int64_t) override { return {}; }
    std::vector<LeakAlert> detectMemoryLeaks() override { return {}; }
    CommandResult purgeInactiveRAM() override { return {}; }
#endif

#ifdef CORVANE_BIND_BATTERY
    BatteryPMUState sampleBatteryState() override { return BatteryPMUControllerEngine::shared().sampleBatteryState(); }
    void setChargeLimit(std::int64_t percent) override { BatteryPMUControllerEngine::shared().setChargeLimit(percent); }
    std::int64_t batteryChargeLimit() override { return BatteryPMUControllerEngine::shared().targetChargeLimitPercent(); }
#else
    BatteryPMUState sampleBatteryState() override { return {.chargeLimitPercent = chargeLimit_}; }
    void setChargeLimit(std::int64_t percent) override { chargeLimit_ = percent; }
    std::int64_t batteryChargeLimit() override { return chargeLimit_; }
#endif

#ifdef CORVANE_BIND_DISPLAY
    USBPowerTelemetry sampleUSBPower() override { return DisplayPortManagerEngine::shared().sampleUSBPower(); }
    std::vector<USBDeviceTelemetry> detectUSBDevices() override { return DisplayPortManagerEngine::shared().detectUSBDevices(); }
    std::vector<ScreenEDRMetrics> getScreenEDRMetrics() override {
        return DisplayPortManagerEngine::shared().getScreenEDRMetrics();
    }
    bool isEDRClampedOnBattery() override { return DisplayPortManagerEngine::shared().isEDRClampedOnBattery(); }
    void setEDRClamping(bool enabled) override { DisplayPortManagerEngine::shared().setEDRClamping(enabled); }
#else
    USBPowerTelemetry sampleUSBPower() override { return {.adapterDescription = "None"}; }
    std::vector<USBDeviceTelemetry> detectUSBDevices() override { return {}; }
    std::vector<ScreenEDRMetrics> getScreenEDRMetrics() override { return {}; }
    bool isEDRClampedOnBattery() override { return edrClamped_; }
    void setEDRClamping(bool enabled) override { edrClamped_ = enabled; }
#endif

#ifdef CORVANE_BIND_VM
    std::vector<DetectedVirtualMachine> detectRunningVMs() override { return VMBalloonManagerEngine::shared().detectRunningVMs(); }
    void triggerLiveReclamation(const DetectedVirtualMachine& vm, ReclamationCompletion completion) override {
        VMBalloonManagerEngine::shared().triggerLiveReclamation(vm, std::move(completion));
    }
#else
    std::vector<DetectedVirtualMachine> detectRunningVMs() override { return {}; }
    void triggerLiveReclamation(const DetectedVirtualMachine&, ReclamationCompletion completion) override {
        completion(false, "VM reclamation is not available.");
    }
#endif

#ifdef CORVANE_BIND_SLEEP_RADIO
    void checkCurrentStatus() override { SleepRadioOptimizerEngine::shared().checkCurrentStatus(); }
    bool isZeroDarkWakeEnabled() override { return SleepRadioOptimizerEngine::shared().isZeroDarkWakeEnabled(); }
    bool isAWDLGated() override { return SleepRadioOptimizerEngine::shared().isAWDLGated(); }
    OperationResult setZeroDarkWakeSleep(bool enabled) override {
        return SleepRadioOptimizerEngine::shared().setZeroDarkWakeSleep(enabled);
    }
    OperationResult setAWDLGated(bool gated) override { return SleepRadioOptimizerEngine::shared().setAWDLGated(gated); }
#else
    void checkCurrentStatus() override {}
    bool isZeroDarkWakeEnabled() override { return false; }
    bool isAWDLGated() override { return false; }
    OperationResult setZeroDarkWakeSleep(bool) override { return {}; }
    OperationResult setAWDLGated(bool) override { return {}; }
#endif

    bool pinToECores(Pid pid) override { return ThreadSchedulerEngine::shared().pinToECores(pid); }
    bool unpinFromECores(Pid pid) override { return ThreadSchedulerEngine::shared().unpinFromECores(pid); }
    void stopPWMDutyCycle(Pid pid) override { ThreadSchedulerEngine::shared().stopPWMDutyCycle(pid); }

#ifdef CORVANE_BIND_LAUNCH_AT_LOGIN
    bool isLaunchAtStartupEnabled() override { return LaunchAtLoginManager::shared().isLaunchAtStartupEnabled(); }
#else
    bool isLaunchAtStartupEnabled() override { return false; }
#endif

    std::optional<std::vector<ProcessorTicks>> processorTicks() override { return cpuTicks_.processorTicks(); }

private:
    LinuxCpuTicks cpuTicks_;
    [[maybe_unused]] std::int64_t chargeLimit_ = 80;
    [[maybe_unused]] bool edrClamped_ = true;
};

} // namespace

std::shared_ptr<PlatformEngines> makeSystemPlatformEngines() { return std::make_shared<SystemPlatformEngines>(); }

} // namespace corvane
