#pragma once
// Platform engines that answer from fields the test sets and log every call, in order: one object
// behind every platform engine's interface and the CPU tick counters.

#include "Engine/Services.h"

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace corvane::testing {

class FakePlatformEngines final : public SoCPowerTelemetry,
                                  public BatteryPMUController,
                                  public MemoryNANDMonitor,
                                  public SleepRadioOptimizer,
                                  public ThreadScheduler,
                                  public VMBalloonManager,
                                  public DisplayPortManager,
                                  public LaunchAtStartup,
                                  public ThermalMonitor,
                                  public PowerProfileManager,
                                  public CpuTickSource {
public:
    ClusterPowerSample clusterPower;
    CPUCoreCounts coreCounts;
    SystemMemoryTelemetry systemMemory;
    NANDWearTelemetry nandWear;
    std::vector<ProcessFootprint> processes;
    std::vector<LeakAlert> leaks;
    BatteryPMUState battery;
    std::int64_t chargeLimit = 80;
    // A failed answer of setChargeLimit (the limit is still taken, as the controller keeps its target).
    OperationResult chargeLimitAnswer{true, ""};
    std::optional<double> hottest;
    // The profile daemon's answer; source none stands for a machine without power profiles.
    PowerProfileState profile{PowerProfileSource::daemon, "balanced"};
    bool networkWakeSource = true;
    bool peerToPeerDevice = true;
    USBPowerTelemetry usbPower;
    std::vector<USBDeviceTelemetry> usbDevices;
    std::vector<ScreenEDRMetrics> screens;
    bool edrClamped = true;
    std::vector<DetectedVirtualMachine> vms;
    bool zeroDarkWake = false;
    bool awdlGated = false;
    bool launchAtStartup = false;
    // What enable and disable answer; only a successful answer changes launchAtStartup.
    OperationResult launchAtStartupAnswer{true, "Launch at startup updated."};
    bool thermalChargePause = true;
    // Answer of both sleep and radio setters; a failed one changes nothing.
    OperationResult sleepRadioAnswer{true, "ok"};
    // Successive answers of processorTicks(); past the end, the last one repeats.
    std::vector<std::optional<std::vector<ProcessorTicks>>> tickSequence;
    // Scheduler and purge calls that fail, by the text they log ("pinToECores(7)"), with their answers.
    std::map<std::string, OperationResult> refusals;
    // What desktopProcesses() answers.
    std::vector<Pid> desktop;
    // How long each reclamation runs on its background thread before it completes.
    std::chrono::milliseconds reclamationTime{0};
    // Off: calls are answered but not logged, for a benchmark that makes millions of them.
    bool recordsCalls = true;

    ~FakePlatformEngines() override { joinReclamations(); }

    // Calls made so far, each as "name" or "name(argument)".
    std::vector<std::string> calls() {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    void clearCalls() {
        std::lock_guard lock(mutex_);
        calls_.clear();
    }
    std::vector<std::string> callsNamed(const std::string& prefix) {
        std::vector<std::string> matching;
        for (const auto& call : calls()) {
            if (call.rfind(prefix, 0) == 0) matching.push_back(call);
        }
        return matching;
    }
    // Logs a call made to something beside the fake, so that it takes its place in the order.
    void note(std::string call) { log(std::move(call)); }
    // Waits for the background threads that delivered reclamation completions.
    void joinReclamations() {
        std::vector<std::thread> threads;
        {
            std::lock_guard lock(mutex_);
            threads.swap(reclamations_);
        }
        for (auto& thread : threads) thread.join();
    }

    ClusterPowerSample sampleClusterPower() override { return record("sampleClusterPower", clusterPower); }
    CPUCoreCounts cpuCoreCounts() override { return coreCounts; }
    ClusterPowerSample sampleClusterPowerAfter(std::chrono::nanoseconds window) override {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(window).count();
        return record("sampleClusterPowerAfter(" + std::to_string(ms) + "ms)", clusterPower);
    }
    SystemMemoryTelemetry sampleSystemMemory() override { return record("sampleSystemMemory", systemMemory); }
    NANDWearTelemetry sampleNANDWear() override { return record("sampleNANDWear", nandWear); }
    std::vector<ProcessFootprint> sampleProcessFootprints(std::int64_t limit) override {
        auto list = processes;
        if (static_cast<std::int64_t>(list.size()) > limit) list.resize(static_cast<std::size_t>(limit));
        return record("sampleProcessFootprints(" + std::to_string(limit) + ")", list);
    }
    std::vector<ProcessFootprint> currentProcessFootprints(std::int64_t limit) override {
        auto list = processes;
        if (static_cast<std::int64_t>(list.size()) > limit) list.resize(static_cast<std::size_t>(limit));
        return record("currentProcessFootprints(" + std::to_string(limit) + ")", list);
    }
    std::vector<LeakAlert> detectMemoryLeaks() override { return record("detectMemoryLeaks", leaks); }
    OperationResult purgeInactiveRAM() override {
        return answer("purgeInactiveRAM", "Done. Freed 100 MB of page cache (cached 300 MB -> 200 MB).");
    }

    BatteryPMUState sampleBatteryState() override {
        auto state = battery;
        state.chargeLimitPercent = chargeLimit;
        return record("sampleBatteryState", state);
    }
    OperationResult setChargeLimit(std::int64_t percent) override {
        log("setChargeLimit(" + std::to_string(percent) + ")");
        chargeLimit = percent;
        if (!chargeLimitAnswer.success) return chargeLimitAnswer;
        return {true, "Hardware charge limit set to " + std::to_string(percent) + "%."};
    }
    std::int64_t targetChargeLimitPercent() override { return record("targetChargeLimitPercent", chargeLimit); }
    std::optional<double> hottestCelsius() override { return record("hottestTemperatureCelsius", hottest); }
    PowerProfileState current() override { return record("powerProfile", profile); }
    OperationResult setProfile(const std::string& name) override {
        log("setPowerProfile(" + name + ")");
        if (profile.source != PowerProfileSource::none) profile.active = name;
        return profile.source != PowerProfileSource::none
                   ? OperationResult{true, "Power profile set to " + name + "."}
                   : OperationResult{false, "Power profile not set: this system has no power profiles."};
    }
    bool hasNetworkWakeSource() override { return record("hasNetworkWakeSource", networkWakeSource); }
    bool hasPeerToPeerDevice() override { return record("hasPeerToPeerDevice", peerToPeerDevice); }
    void adoptChargeLimit(std::int64_t percent) override {
        log("adoptChargeLimit(" + std::to_string(percent) + ")");
        chargeLimit = percent;
    }

    USBPowerTelemetry sampleUSBPower() override { return record("sampleUSBPower", usbPower); }
    std::vector<USBDeviceTelemetry> detectUSBDevices() override { return record("detectUSBDevices", usbDevices); }
    std::vector<ScreenEDRMetrics> getScreenEDRMetrics() override { return record("getScreenEDRMetrics", screens); }
    bool isEDRClampedOnBattery() override { return record("isEDRClampedOnBattery", edrClamped); }
    void setEDRClamping(bool enabled) override {
        log(std::string("setEDRClamping(") + (enabled ? "true" : "false") + ")");
        edrClamped = enabled;
    }

    std::vector<DetectedVirtualMachine> detectRunningVMs() override { return record("detectRunningVMs", vms); }
    // Each completion runs on its own thread with the message "reclaimed <name>", or the refusal listed for
    // "triggerLiveReclamation(<name>)".
    void triggerLiveReclamation(const DetectedVirtualMachine& vm, Completion completion) override {
        const OperationResult outcome = answer("triggerLiveReclamation(" + vm.name + ")", "reclaimed " + vm.name);
        std::lock_guard lock(mutex_);
        reclamations_.emplace_back([completion = std::move(completion), outcome, time = reclamationTime] {
            std::this_thread::sleep_for(time);
            completion(outcome);
        });
    }
    void triggerBalloonRelease(const DetectedVirtualMachine& vm, Completion completion) override {
        log("triggerBalloonRelease(" + vm.name + ")");
        std::lock_guard lock(mutex_);
        reclamations_.emplace_back([completion = std::move(completion), name = vm.name, time = reclamationTime] {
            std::this_thread::sleep_for(time);
            completion(OperationResult::done("gave back " + name));
        });
    }

    void checkCurrentStatus() override { log("checkCurrentStatus"); }
    bool isZeroDarkWakeEnabled() override { return record("isZeroDarkWakeEnabled", zeroDarkWake); }
    bool isAWDLGated() override { return record("isAWDLGated", awdlGated); }
    OperationResult setZeroDarkWakeSleep(bool enabled) override {
        log(std::string("setZeroDarkWakeSleep(") + (enabled ? "true" : "false") + ")");
        if (sleepRadioAnswer.success) zeroDarkWake = enabled;
        return sleepRadioAnswer;
    }
    OperationResult setAWDLGated(bool gated) override {
        log(std::string("setAWDLGated(") + (gated ? "true" : "false") + ")");
        if (sleepRadioAnswer.success) awdlGated = gated;
        return sleepRadioAnswer;
    }

    OperationResult pinToECores(Pid pid) override { return answer("pinToECores(" + std::to_string(pid) + ")"); }
    OperationResult unpinFromECores(Pid pid) override { return answer("unpinFromECores(" + std::to_string(pid) + ")"); }
    std::vector<Pid> desktopProcesses() override { return record("desktopProcesses", desktop); }
    void stopPWMDutyCycle(Pid pid) override { log("stopPWMDutyCycle(" + std::to_string(pid) + ")"); }
    // Runs no cycle: logs, reports it started and returns at once.
    OperationResult capInForeground(Pid pid, DutyCyclePercent cap, const std::function<void()>& started) override {
        log("capInForeground(" + std::to_string(pid) + "," + std::to_string(cap.value()) + ")");
        started();
        return OperationResult::done();
    }

    bool isLaunchAtStartupEnabled() override { return record("isLaunchAtStartupEnabled", launchAtStartup); }
    OperationResult setLaunchAtStartup(bool enabled) override {
        log(std::string("setLaunchAtStartup(") + (enabled ? "true" : "false") + ")");
        if (launchAtStartupAnswer.success) launchAtStartup = enabled;
        return launchAtStartupAnswer;
    }

    std::optional<std::vector<ProcessorTicks>> processorTicks() override {
        log("processorTicks");
        if (tickSequence.empty()) return std::nullopt;
        const std::size_t index = std::min(ticksServed_++, tickSequence.size() - 1);
        return tickSequence[index];
    }

    // "setPWMDutyCycle(pid,percent)", or "setPWMDutyCycle(pid,none)" for no cap.
    OperationResult setPWMDutyCycle(Pid pid, std::optional<DutyCyclePercent> cap) override {
        return answer("setPWMDutyCycle(" + std::to_string(pid) + "," + (cap ? std::to_string(cap->value()) : "none") +
                      ")");
    }
    OperationResult suspendProcess(Pid pid) override { return answer("suspendProcess(" + std::to_string(pid) + ")"); }
    OperationResult resumeProcess(Pid pid) override { return answer("resumeProcess(" + std::to_string(pid) + ")"); }
    bool thermalChargePauseEnabled() override { return record("thermalChargePauseEnabled", thermalChargePause); }
    void setThermalChargePauseEnabled(bool enabled) override {
        log(std::string("setThermalChargePauseEnabled(") + (enabled ? "true" : "false") + ")");
        thermalChargePause = enabled;
    }

private:
    void log(std::string call) {
        if (!recordsCalls) return;
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
    }
    // A view of the name, so that a call not logged costs no copy of it.
    template <typename T> T record(std::string_view call, T value) {
        if (recordsCalls) log(std::string(call));
        return value;
    }
    // Done with `message`, unless the test lists the call among the refusals.
    OperationResult answer(const std::string& call, std::string message = {}) {
        log(call);
        std::lock_guard lock(mutex_);
        if (const auto refused = refusals.find(call); refused != refusals.end()) return refused->second;
        return OperationResult::done(std::move(message));
    }

    std::mutex mutex_;
    std::vector<std::string> calls_;
    std::vector<std::thread> reclamations_;
    std::size_t ticksServed_ = 0;
};

} // namespace corvane::testing
