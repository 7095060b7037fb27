/*
 * Samples the platform engines, stores the latest values and tells observers about each change.
 * create constructs the object and then starts it: settings, one full refresh, then the timer.
 * From there each firing posts a refreshTick to the event loop, and a second timer renews the
 * process list while followLiveProcessList finds it on view. Values reach observers through
 * assign, which stores first and notifies second, so the order of assignments is also the order in
 * which observers hear of them.
 */
#include "Engine/CorvaneEngine.h"

#include <algorithm>

namespace corvane {

// Uses new because std::make_unique cannot reach the private constructor. start runs once the
// pointer owns the finished object, so an exception thrown there still goes through the
// destructor.
std::unique_ptr<CorvaneEngine> CorvaneEngine::create(Services services) {
    std::unique_ptr<CorvaneEngine> engine(new CorvaneEngine(std::move(services)));
    engine->start();
    return engine;
}

// Members are initialised in declaration order, so services_ already holds the services when
// defaults_ and loop_ are read from it; the parameter has been moved from by then. self_ stores
// the address of this object, which stays valid because copying is deleted.
CorvaneEngine::CorvaneEngine(Services services)
    : services_(std::move(services)), defaults_(services_.defaults()), loop_(services_.loop()),
      self_(std::make_shared<CorvaneEngine*>(this)) {
    clusterPower_.timestamp = std::chrono::system_clock::now();
    systemMemory_.totalRAMBytes = 17'179'869'184ULL;
    batteryState_ = BatteryPMUState{.isPluggedIn = true,
                                    .isCharging = false,
                                    .chargePercent = 100,
                                    .batteryTemperatureCelsius = 28.0,
                                    .hardwareACPassThrough = true,
                                    .chargeLimitPercent = 80,
                                    .thermalChargePauseActive = false,
                                    .cycleCount = 0,
                                    .healthPercent = 100,
                                    .wattage = 0.0};
    usbPower_.adapterDescription = "None";
}

CorvaneEngine::~CorvaneEngine() {
    // Posted work and timer firings hold only a weak reference; they find the engine gone.
    self_.reset();
    if (timer_) loop_->cancelTimer(*timer_);
    if (processListTimer_) loop_->cancelTimer(*processListTimer_);
}

void CorvaneEngine::start() {
    // Settings come first so that the stored charge limit has been applied before the refresh
    // samples the battery.
    loadSettings();
    refreshAll();
    startTelemetryLoop();
}

void CorvaneEngine::loadSettings() {
    if (auto stored = defaults_->stringForKey(kMenuBarDisplayModeKey)) {
        // A stored text that matches no mode is ignored, and the default, watts, stays.
        if (auto mode = fromRawValue<MenuBarDisplayMode>(*stored))
            assign(menuBarDisplayMode_, *mode, EngineProperty::menuBarDisplayMode);
    }
    if (const auto limit = storedChargeLimit(*defaults_)) {
        // Assigned before the limit is applied, so the stored value is shown even if the battery
        // engine refuses it; the refusal then goes to the status line. With nothing stored, 80.0
        // stays.
        assign(customChargeLimit_, static_cast<double>(*limit), EngineProperty::customChargeLimit);
        if (const auto applied = services_.battery().setChargeLimit(*limit); !applied.success) {
            setStatusMessage(applied.message, true);
        }
    }
}

std::optional<double> CorvaneEngine::displayedTemperatureCelsius() const {
    // The measured flag matters because the temperature field holds a number even before any
    // reading, 28.0 at construction.
    if (batteryState_.isBatteryPresent && batteryState_.isTemperatureMeasured) {
        return batteryState_.batteryTemperatureCelsius;
    }
    return machineTemperatureCelsius_;
}

void CorvaneEngine::startTelemetryLoop() {
    // A second call replaces the running timer; without this, two timers would tick and the first
    // id would be lost.
    if (timer_) loop_->cancelTimer(*timer_);
    std::weak_ptr<CorvaneEngine*> weak = self_;
    // The loop is held weakly because it keeps this callback itself: a shared pointer in there
    // would keep the loop alive through its own timer.
    std::weak_ptr<EventLoop> weakLoop = loop_;
    timer_ = loop_->addRepeatingTimer(std::chrono::milliseconds(1000), [weak, weakLoop] {
        auto loop = weakLoop.lock();
        if (!loop) return;
        loop->post([weak] {
            if (auto engine = weak.lock()) (*engine)->refreshTick();
        });
    });
}

void CorvaneEngine::stopTelemetryLoop() {
    if (timer_) loop_->cancelTimer(*timer_);
    // Cleared so that neither the destructor nor a later start cancels the same id again. The
    // process list timer is left running.
    timer_.reset();
}

CorvaneEngine::SubscriptionId CorvaneEngine::subscribe(Observer observer) {
    // Ids start at 1 and are not reused after unsubscribe. The map is ordered by id, so observers
    // are told in the order they subscribed.
    const SubscriptionId id = ++lastSubscription_;
    observers_.emplace(id, std::move(observer));
    return id;
}

void CorvaneEngine::unsubscribe(SubscriptionId id) { observers_.erase(id); }

void CorvaneEngine::notify(EngineProperty property) {
    // An observer may subscribe or unsubscribe while being told.
    const auto observers = observers_;
    for (const auto& [id, observer] : observers) observer(property);
}

void CorvaneEngine::appendToHistory(std::vector<double>& history, double value, EngineProperty property) {
    history.push_back(value);
    notify(property);
    // The limit is enforced after the first notification. With 30 values held, a new one makes 31,
    // observers are told, the oldest is dropped and they are told again, so they must cope with 31
    // for a moment.
    if (history.size() > kHistoryLength) {
        history.erase(history.begin());
        notify(property);
    }
}

void CorvaneEngine::refreshTick() {
    assign(clusterPower_, services_.power().sampleClusterPower(), EngineProperty::clusterPower);
    // Read back from the stored sample, so the history point and clusterPower agree. refreshAll
    // runs this too, so a full refresh adds its own point between two ticks.
    appendToHistory(powerHistory_, clusterPower_.totalWatts(), EngineProperty::powerHistory);
    assign(systemMemory_, services_.memory().sampleSystemMemory(), EngineProperty::systemMemory);
    appendToHistory(ramHistory_, systemMemory_.usedRAMPercent(), EngineProperty::ramHistory);
    assign(nandWear_, services_.memory().sampleNANDWear(), EngineProperty::nandWear);
    assign(batteryState_, services_.battery().sampleBatteryState(), EngineProperty::batteryState);
    assign(machineTemperatureCelsius_, services_.thermal().hottestCelsius(), EngineProperty::machineTemperature);
    assign(usbPower_, services_.display().sampleUSBPower(), EngineProperty::usbPower);
    // Shown when no measurement is possible; never drawn in the history, which holds measurements only.
    constexpr double kNoMeasurement = 5.0;
    const std::optional<double> load = sampleCPUTicks();
    assign(overallCPUPercent_, load.value_or(kNoMeasurement), EngineProperty::overallCPUPercent);
    if (load) appendToHistory(cpuHistory_, *load, EngineProperty::cpuHistory);
}

void CorvaneEngine::refreshAll() {
    // Must come before the core count below, whose fallback uses the processor ticks stored here.
    refreshTick();
    MemoryNANDMonitor& memory = services_.memory();
    SleepRadioOptimizer& sleepRadio = services_.sleepRadio();
    DisplayPortManager& display = services_.display();
    assign(topProcesses_, memory.sampleProcessFootprints(25), EngineProperty::topProcesses);
    assign(systemMemory_, memory.sampleSystemMemory(), EngineProperty::systemMemory);
    assign(detectedVMs_, services_.vms().detectRunningVMs(), EngineProperty::detectedVMs);
    sleepRadio.checkCurrentStatus();
    assign(isZeroDarkWakeEnabled_, sleepRadio.isZeroDarkWakeEnabled(), EngineProperty::isZeroDarkWakeEnabled);
    assign(isAWDLGated_, sleepRadio.isAWDLGated(), EngineProperty::isAWDLGated);
    assign(hasNetworkWakeSource_, sleepRadio.hasNetworkWakeSource(), EngineProperty::hasNetworkWakeSource);
    assign(hasPeerToPeerDevice_, sleepRadio.hasPeerToPeerDevice(), EngineProperty::hasPeerToPeerDevice);
    assign(powerProfile_, services_.powerProfiles().current(), EngineProperty::powerProfile);
    CPUCoreCounts cores = services_.power().cpuCoreCounts();
    // When the power engine names no cores, the ticked processors are counted and all entered as
    // performance cores: 8 processors give performance 8.
    if (cores.total() == 0) cores.performance = static_cast<int>(lastCPULoadTicks_.size());
    assign(cpuCores_, cores, EngineProperty::cpuCores);
    assign(isEDRClamped_, display.isEDRClampedOnBattery(), EngineProperty::isEDRClamped);
    assign(connectedUSBDevices_, display.detectUSBDevices(), EngineProperty::connectedUSBDevices);
    assign(leakAlerts_, memory.detectMemoryLeaks(), EngineProperty::leakAlerts);
    assign(isLaunchAtStartupEnabled_, services_.launchAtLogin().isLaunchAtStartupEnabled(),
           EngineProperty::isLaunchAtStartupEnabled);
    assign(thermalChargePauseEnabled_, services_.battery().thermalChargePauseEnabled(),
           EngineProperty::thermalChargePauseEnabled);
}

void CorvaneEngine::refreshProcesses() {
    MemoryNANDMonitor& memory = services_.memory();
    assign(topProcesses_, memory.sampleProcessFootprints(25), EngineProperty::topProcesses);
    assign(leakAlerts_, memory.detectMemoryLeaks(), EngineProperty::leakAlerts);
}

void CorvaneEngine::renewProcessList() {
    // Reads currentProcessFootprints, not the sampleProcessFootprints of the full refresh, and
    // leaves the leak alerts as they were.
    assign(topProcesses_, services_.memory().currentProcessFootprints(25), EngineProperty::topProcesses);
}

void CorvaneEngine::setPopoverShown(bool shown) {
    popoverShown_ = shown;
    followLiveProcessList(false);
}

void CorvaneEngine::followLiveProcessList(bool renewAtStart) {
    const bool live = popoverShown_ && selectedTab_ == CorvaneTab::scheduler;
    // Nothing to do when the timer already matches the wanted state, so repeated calls neither add
    // a second timer nor renew the list. Past this line, a false live means the timer exists and
    // may be dereferenced.
    if (live == processListTimer_.has_value()) return;
    if (!live) {
        loop_->cancelTimer(*processListTimer_);
        processListTimer_.reset();
        return;
    }
    std::weak_ptr<CorvaneEngine*> weak = self_;
    std::weak_ptr<EventLoop> weakLoop = loop_;
    processListTimer_ = loop_->addRepeatingTimer(kLiveProcessListInterval, [weak, weakLoop] {
        auto loop = weakLoop.lock();
        if (!loop) return;
        loop->post([weak] {
            if (auto engine = weak.lock()) (*engine)->renewProcessList();
        });
    });
    if (renewAtStart) renewProcessList();
}

bool CorvaneEngine::desktopNotificationsEnabled() const { return notificationsEnabled(*defaults_); }

std::optional<double> CorvaneEngine::sampleCPUTicks() {
    // No measurement: first call, failed call, no time elapsed.
    const auto ticks = services_.cpuTicks().processorTicks();
    // The previous sample is kept on failure, so the next successful call measures across the
    // longer interval.
    if (!ticks) return std::nullopt;

    std::vector<CPUTickSample> current;
    current.reserve(ticks->size());
    for (const auto& processor : *ticks) {
        current.push_back({static_cast<double>(processor.user), static_cast<double>(processor.system),
                           static_cast<double>(processor.idle), static_cast<double>(processor.nice)});
    }
    // The first reading only serves as the baseline. An empty one is stored as well, which makes
    // the next call start over.
    if (lastCPULoadTicks_.empty() || current.empty()) {
        lastCPULoadTicks_ = std::move(current);
        return std::nullopt;
    }

    double busySum = 0;
    double totalSum = 0;
    // Processors are matched by index; if their number has changed, the surplus ones are left out
    // of this measurement.
    const std::size_t common = std::min(current.size(), lastCPULoadTicks_.size());
    for (std::size_t i = 0; i < common; ++i) {
        const auto& now = current[i];
        const auto& before = lastCPULoadTicks_[i];
        // The counters only grow in normal running, so the load is in their differences. User +30,
        // system +10, nice 0 and idle +60 give busy 40 of total 100.
        const double busy = (now.user - before.user) + (now.sys - before.sys) + (now.nice - before.nice);
        const double total = busy + (now.idle - before.idle);
        if (total > 0) {
            busySum += busy;
            totalSum += total;
        }
    }
    lastCPULoadTicks_ = std::move(current);
    // Sums are divided, not percentages averaged, so processors count by their ticks: 40 of 100
    // and 10 of 100 make 50 of 200, which is 25%. The clamp holds the result in range if a counter
    // steps back.
    if (totalSum > 0) return std::clamp(busySum / totalSum * 100.0, 0.0, 100.0);
    return std::nullopt;
}

void CorvaneEngine::setSelectedTab(CorvaneTab tab) {
    // Set before the call below, which reads selectedTab_ to decide whether the live list should
    // run.
    assign(selectedTab_, tab, EngineProperty::selectedTab);
    followLiveProcessList(true);
}

void CorvaneEngine::setProcessSearchText(std::string text) {
    assign(processSearchText_, std::move(text), EngineProperty::processSearchText);
}

void CorvaneEngine::setStatusMessage(std::string message, bool reportsFailure) {
    // Stamped before the notification, so observers see the time of this message.
    statusMessageTime_ = std::chrono::steady_clock::now();
    // Set before assign as well, so an observer told of the new text reads the flag that belongs
    // to it.
    statusMessageReportsFailure_ = reportsFailure;
    assign(statusMessage_, std::move(message), EngineProperty::statusMessage);
}

std::function<void(CorvaneEngine::MainThreadWork)> CorvaneEngine::mainThreadPoster() {
    // The weak references are taken here, on the main thread. The returned function then never
    // touches the engine from another thread and may outlive both engine and loop; without a loop
    // the work is dropped.
    std::weak_ptr<CorvaneEngine*> weak = self_;
    std::weak_ptr<EventLoop> weakLoop = loop_;
    return [weak, weakLoop](MainThreadWork work) {
        auto loop = weakLoop.lock();
        if (!loop) return;
        loop->post([weak, work = std::move(work)] {
            // The lock keeps only the stored pointer alive, not the engine. The call holds because
            // the check, the work and the engine's destruction belong on the main thread, so
            // nothing can come between them.
            if (auto engine = weak.lock()) work(**engine);
        });
    };
}

} // namespace corvane
