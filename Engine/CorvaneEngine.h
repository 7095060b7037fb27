#pragma once
// The one observable state holder the menu bar and the views watch: the latest telemetry, three
// short histories, the tuning switches, the preset, a status line and two settings.

#include "Engine/EventLoop.h"
#include "Engine/Services.h"
#include "Engine/UserDefaults.h"
#include "Models/CorvaneTypes.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace corvane {

enum class EngineProperty {
    clusterPower,
    powerHistory,
    topProcesses,
    systemMemory,
    nandWear,
    detectedVMs,
    batteryState,
    isZeroDarkWakeEnabled,
    isAWDLGated,
    isEDRClamped,
    connectedUSBDevices,
    usbPower,
    currentPreset,
    leakAlerts,
    statusMessage,
    selectedTab,
    processSearchText,
    isLaunchAtStartupEnabled,
    thermalChargePauseEnabled,
    overallCPUPercent,
    cpuHistory,
    ramHistory,
    menuBarDisplayMode,
    customChargeLimit,
    machineTemperature,
    powerProfile,
    hasNetworkWakeSource,
    hasPeerToPeerDevice,
    cpuCores,
};

class CorvaneEngine {
public:
    struct CPUTickSample {
        double user = 0;
        double sys = 0;
        double idle = 0;
        double nice = 0; // niced work is busy time too
    };
    using Observer = std::function<void(EngineProperty)>;
    using SubscriptionId = std::uint64_t;

    static constexpr std::size_t kHistoryLength = 30;
    // How often the process list is read afresh while the popover shows the threads tab.
    static constexpr std::chrono::milliseconds kLiveProcessListInterval{2000};

    // The process-wide engine, created (and started) on first use on the main thread; bound by the
    // composition root.
    static CorvaneEngine& shared();
    // A fresh engine on the given services, already started: settings read, stored limit
    // re-applied, one full refresh, timer running.
    static std::unique_ptr<CorvaneEngine> create(Services services);

    ~CorvaneEngine();
    CorvaneEngine(const CorvaneEngine&) = delete;
    CorvaneEngine& operator=(const CorvaneEngine&) = delete;

    // Observers run on the main thread, after the property has its new value.
    SubscriptionId subscribe(Observer observer);
    void unsubscribe(SubscriptionId id);

    void refreshTick();
    void refreshAll();
    // The process list and the leak alerts afresh, without the rest of a full refresh.
    void refreshProcesses();
    // The stored notifications setting, read afresh: the command line may change it while we run.
    bool desktopNotificationsEnabled() const;
    void startTelemetryLoop();
    // Cancels the one-second timer; the command line ends before any tick, even while it waits.
    void stopTelemetryLoop();

    void applyPreset(CorvanePreset preset);
    void setChargeLimit(std::int64_t percent);
    void setMenuBarDisplayMode(MenuBarDisplayMode mode);

    // Reclamations started by Dev Docker whose completion has not yet reached the main thread.
    std::size_t pendingReclamations() const { return pendingReclamations_; }

    const ClusterPowerSample& clusterPower() const { return clusterPower_; }
    const std::vector<double>& powerHistory() const { return powerHistory_; }
    const std::vector<ProcessFootprint>& topProcesses() const { return topProcesses_; }
    const SystemMemoryTelemetry& systemMemory() const { return systemMemory_; }
    const NANDWearTelemetry& nandWear() const { return nandWear_; }
    const std::vector<DetectedVirtualMachine>& detectedVMs() const { return detectedVMs_; }
    const BatteryPMUState& batteryState() const { return batteryState_; }
    bool isZeroDarkWakeEnabled() const { return isZeroDarkWakeEnabled_; }
    bool isAWDLGated() const { return isAWDLGated_; }
    bool isEDRClamped() const { return isEDRClamped_; }
    const std::vector<USBDeviceTelemetry>& connectedUSBDevices() const { return connectedUSBDevices_; }
    const USBPowerTelemetry& usbPower() const { return usbPower_; }
    CorvanePreset currentPreset() const { return currentPreset_; }
    const std::vector<LeakAlert>& leakAlerts() const { return leakAlerts_; }
    const std::string& statusMessage() const { return statusMessage_; }
    CorvaneTab selectedTab() const { return selectedTab_; }
    const std::string& processSearchText() const { return processSearchText_; }
    bool isLaunchAtStartupEnabled() const { return isLaunchAtStartupEnabled_; }
    bool thermalChargePauseEnabled() const { return thermalChargePauseEnabled_; }
    double overallCPUPercent() const { return overallCPUPercent_; }
    // The machine's cores: as the CPU statistics name them, else the count of CPUs the kernel ticks.
    const CPUCoreCounts& cpuCores() const { return cpuCores_; }
    const std::vector<double>& cpuHistory() const { return cpuHistory_; }
    const std::vector<double>& ramHistory() const { return ramHistory_; }
    MenuBarDisplayMode menuBarDisplayMode() const { return menuBarDisplayMode_; }
    double customChargeLimit() const { return customChargeLimit_; }
    // The hottest CPU or thermal-zone sensor; none when the machine has none.
    std::optional<double> machineTemperatureCelsius() const { return machineTemperatureCelsius_; }
    // The battery's temperature where it reports one, else the machine's; none when neither is known.
    std::optional<double> displayedTemperatureCelsius() const;
    const PowerProfileState& powerProfile() const { return powerProfile_; }
    bool hasNetworkWakeSource() const { return hasNetworkWakeSource_; }
    bool hasPeerToPeerDevice() const { return hasPeerToPeerDevice_; }
    // What the last preset could not do, one sentence each in the order of its steps (a machine's
    // reclamation once it has finished); empty when every step held.
    const std::vector<std::string>& presetFailures() const { return presetFailures_; }

    // The popover says when it goes on and off screen: while it shows the threads tab, the process
    // list is renewed every kLiveProcessListInterval, beside the one-second tick.
    void setPopoverShown(bool shown);
    bool isPopoverShown() const { return popoverShown_; }

    // The views own these two.
    void setSelectedTab(CorvaneTab tab);
    void setProcessSearchText(std::string text);
    // View actions report through the status line; `reportsFailure` when it says something did not happen.
    void setStatusMessage(std::string message, bool reportsFailure = false);
    bool statusMessageReportsFailure() const { return statusMessageReportsFailure_; }
    // When the status line was last written; none while it still holds its start-up text.
    std::optional<std::chrono::steady_clock::time_point> statusMessageTime() const { return statusMessageTime_; }

    // Intents: what the views ask for. Each acts through its platform engine, then sets the status
    // line where the action reports one and refreshes where the view shows the outcome.
    // The scheduler's: the status line says what was done to the process, or why not; a full refresh
    // shows the process's new flags.
    void pinToECores(Pid pid);
    void unpinFromECores(Pid pid);
    void setPWMDutyCycle(Pid pid, DutyCyclePercent cap);
    void stopPWMDutyCycle(Pid pid);
    void suspendProcess(Pid pid);
    void resumeProcess(Pid pid);
    // Stores what the manager reports after its change; the status line gives its message.
    void setLaunchAtStartup(bool enabled);
    void setThermalChargePauseEnabled(bool enabled);
    // The status line says what the purge freed, or why it failed.
    void purgeInactiveRAM();
    // Return at once; the outcome reaches the status line on the main thread, then a refresh.
    void reclaimVM(const DetectedVirtualMachine& vm);
    // The balloon emptied: the guest gets all its memory back.
    void giveMemoryBack(const DetectedVirtualMachine& vm);
    void setZeroDarkWakeSleep(bool enabled);
    void setAWDLGated(bool gated);
    // Sets the display engine's flag and the engine's at once, with a status line; no refresh.
    void setEDRClamping(bool clamped);

    // Work that finishes on another thread hands its result to the returned function, from any
    // thread; `work` then runs on the main thread, and not at all once the engine is gone.
    // Call on the main thread.
    using MainThreadWork = std::function<void(CorvaneEngine&)>;
    std::function<void(MainThreadWork)> mainThreadPoster();

private:
    explicit CorvaneEngine(Services services);
    void start();
    void loadSettings();
    // The load since the previous sample; none where it cannot be measured (the first call among them).
    std::optional<double> sampleCPUTicks();

    template <typename T> void assign(T& field, T value, EngineProperty property) {
        field = std::move(value);
        notify(property);
    }
    // "name (PID n)" for a listed process, else "PID n".
    std::string processLabel(Pid pid) const;
    // The preset's own line, then what failed, if anything.
    void showPresetOutcome();
    void appendToHistory(std::vector<double>& history, double value, EngineProperty property);
    // Starts or ends the live process list as the popover and its tab say; `renewAtStart` renews it at
    // once when it starts (a tab switch; an opening has just refreshed everything).
    void followLiveProcessList(bool renewAtStart);
    void renewProcessList();
    void notify(EngineProperty property);

    Services services_;
    std::shared_ptr<UserDefaults> defaults_;
    std::shared_ptr<EventLoop> loop_;
    // Work that reaches the main thread later checks this before touching the engine.
    std::shared_ptr<CorvaneEngine*> self_;

    ClusterPowerSample clusterPower_;
    std::vector<double> powerHistory_;
    std::vector<ProcessFootprint> topProcesses_;
    SystemMemoryTelemetry systemMemory_;
    NANDWearTelemetry nandWear_;
    std::vector<DetectedVirtualMachine> detectedVMs_;
    BatteryPMUState batteryState_;
    bool isZeroDarkWakeEnabled_ = false;
    bool isAWDLGated_ = false;
    bool isEDRClamped_ = true;
    std::vector<USBDeviceTelemetry> connectedUSBDevices_;
    USBPowerTelemetry usbPower_;
    CorvanePreset currentPreset_ = CorvanePreset::balanced;
    std::vector<LeakAlert> leakAlerts_;
    std::string statusMessage_ = "Ready";
    bool statusMessageReportsFailure_ = false;
    std::optional<std::chrono::steady_clock::time_point> statusMessageTime_;
    CorvaneTab selectedTab_ = CorvaneTab::dashboard;
    std::string processSearchText_;
    bool isLaunchAtStartupEnabled_ = false;
    bool thermalChargePauseEnabled_ = true;
    double overallCPUPercent_ = 0;
    CPUCoreCounts cpuCores_;
    std::vector<double> cpuHistory_;
    std::vector<double> ramHistory_;
    MenuBarDisplayMode menuBarDisplayMode_ = MenuBarDisplayMode::watts;
    double customChargeLimit_ = 80.0;
    std::optional<double> machineTemperatureCelsius_;
    PowerProfileState powerProfile_;
    bool hasNetworkWakeSource_ = true;
    bool hasPeerToPeerDevice_ = true;
    std::vector<std::string> presetFailures_;
    // Counts presets applied, so that a late reclamation reports to the preset that started it.
    std::uint64_t presetsApplied_ = 0;

    std::vector<CPUTickSample> lastCPULoadTicks_;
    std::optional<EventLoop::TimerId> timer_;
    std::optional<EventLoop::TimerId> processListTimer_;
    bool popoverShown_ = false;
    std::size_t pendingReclamations_ = 0;

    std::map<SubscriptionId, Observer> observers_;
    SubscriptionId lastSubscription_ = 0;
};

} // namespace corvane
