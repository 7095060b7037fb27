// The process-wide instance of every service, bound to this operating system's implementations.
// Nothing below this folder names a Linux class; another system adds its own root beside this one.
#include "App/LinuxServices.h"

#include "Engine/CorvaneEngine.h"
#include "Engine/GLibEventLoop.h"
#include "Platform/ProcessSnapshotCache.h"
#include "Platform/RunningExecutable.h"
#include "Platform/linux/LinuxChargeThresholds.h"
#include "Platform/linux/LinuxCpuTicks.h"
#include "Platform/linux/LinuxDRMScreens.h"
#include "Platform/linux/LinuxDesktopSession.h"
#include "Platform/linux/LibvirtBalloons.h"
#include "Platform/linux/LinuxBalloonDiscovery.h"
#include "Platform/linux/LinuxContainerCgroups.h"
#include "Platform/linux/LinuxPageCachePurge.h"
#include "Platform/linux/LinuxIOReport.h"
#include "Platform/linux/LinuxMemoryStatistics.h"
#include "Platform/linux/LinuxNetworkWake.h"
#include "Platform/linux/LinuxPeerToPeerRadio.h"
#include "Platform/linux/LinuxPowerProfiles.h"
#include "Platform/linux/LinuxPrivilegedActions.h"
#include "Platform/linux/LinuxProcessControl.h"
#include "Platform/linux/LinuxProcessTable.h"
#include "Platform/linux/LinuxRegistry.h"
#include "Platform/linux/LinuxResumeGuard.h"
#include "Platform/linux/ProcessEnvironment.h"
#include "Platform/linux/LinuxThermalSensors.h"
#include "Platform/linux/LinuxTimerThread.h"
#include "Platform/linux/XdgAutostartLoginItem.h"
#include "Platform/linux/XdgUserFolders.h"

#include <unistd.h>

namespace corvane {

namespace {

// One process table for the footprint and VM scans, so that one walk of /proc serves both in a refresh.
std::shared_ptr<ProcessTable> sharedProcessTable() {
    // The cache wraps the real table, and callers share this one pointer; a second cache would
    // mean a second walk of /proc for the same refresh.
    static const auto table =
        std::make_shared<ProcessSnapshotCache>(std::make_shared<LinuxProcessTable>(), std::make_shared<SystemClock>());
    return table;
}

// Serves the service table's cpuTicks entry. The power telemetry engine below is given a
// LinuxCpuTicks of its own, so whatever a reader keeps between two samples is not mixed between
// them.
CpuTickSource& sharedCpuTicks() {
    static LinuxCpuTicks ticks;
    return ticks;
}

// The settings are opened on the first call, and later calls return the same object, so a value
// written through one holder is read by the others from the same place.
std::shared_ptr<UserDefaults> sharedUserDefaults() {
    static const auto defaults = standardUserDefaults();
    return defaults;
}

// The loop of the main thread: GLib's default context, which the agent's main loop runs.
std::shared_ptr<EventLoop> sharedEventLoop() {
    // Whoever waits on this loop must do so on the thread that owns GLib's default context.
    static const auto loop = std::make_shared<GLibEventLoop>();
    return loop;
}

} // namespace

// The folders of the account running this process, by this process's environment.
std::shared_ptr<UserFolders> systemUserFolders() {
    // Shared by the login item and the launch-at-login manager, so both work from the same
    // folders.
    static const auto folders = std::make_shared<XdgUserFolders>(std::make_shared<ProcessEnvironment>());
    return folders;
}

// The shared() functions here keep their engine in a function-local static: the first call builds
// it, concurrent first calls wait for that, and it is destroyed at exit in the reverse order of
// construction. An engine's constructor must therefore not call back into its own shared(),
// directly or through another engine.
SoCPowerTelemetryEngine& SoCPowerTelemetryEngine::shared() {
    static SoCPowerTelemetryEngine engine(loadLinuxIOReport(), std::make_shared<LinuxCpuTicks>(),
                                          std::make_shared<SystemClock>());
    return engine;
}

BatteryPMUControllerEngine& BatteryPMUControllerEngine::shared() {
    // The registry supplies readings, while threshold changes go through the privileged actions
    // handed to LinuxChargeThresholds.
    static BatteryPMUControllerEngine engine(std::make_shared<LinuxRegistry>(), systemCommandRunner(),
                                             std::make_shared<LinuxChargeThresholds>(systemPrivilegedActions()));
    return engine;
}

// The memory and VM engines below both depend on this instance, so it must not ask for either of
// them while it is being built.
ThreadSchedulerEngine& ThreadSchedulerEngine::shared() {
    static ThreadSchedulerEngine engine(std::make_shared<LinuxProcessControl>(), std::make_shared<LinuxResumeGuard>(),
                                        std::make_unique<DutyCycleQueue>(std::make_shared<LinuxTimerThread>()),
                                        std::make_shared<LinuxDesktopSession>(std::make_shared<ProcessEnvironment>()));
    return engine;
}

namespace {

// A user's purge goes through the privileged helper where it is installed.
std::optional<OperationResult> helperPageCacheDrop() {
    // An empty result means that the helper was not tried, which the caller can tell apart from a
    // helper that ran and failed. The check is made on each purge, so a helper installed while the
    // process runs is picked up.
    if (::access(privilegedHelperPath().c_str(), X_OK) != 0) return std::nullopt;
    return systemPrivilegedActions()->perform({"drop-caches"});
}

} // namespace

// Fetching the scheduler as a constructor argument completes it before this engine, so it is
// destroyed after it and the reference held here stays valid through shutdown. Whether the process
// runs as root is read once, when the engine is first built, and the helper function is passed
// uncalled for the purge to use when it needs it.
MemoryNANDMonitorEngine& MemoryNANDMonitorEngine::shared() {
    static MemoryNANDMonitorEngine engine(std::make_shared<LinuxMemoryStatistics>(), sharedProcessTable(),
                                          std::make_shared<LinuxRegistry>(),
                                          std::make_shared<LinuxPageCachePurge>(::geteuid() == 0, helperPageCacheDrop),
                                          std::make_shared<SystemClock>(), ThreadSchedulerEngine::shared());
    return engine;
}

namespace {

// A record kept in the user's settings under key.
SleepRadioOptimizerEngine::KeptText keptSetting(const char* key) {
    // Both functions capture the pointer and not the characters, so key must outlive the engine;
    // the callers pass string literals. A missing setting reads as empty text, so the engine
    // cannot tell it from a stored empty record. The shared settings are looked up at each read or
    // write.
    return {[key] { return sharedUserDefaults()->stringForKey(key).value_or(""); },
            [key](const std::string& text) { return sharedUserDefaults()->setString(key, text); }};
}

} // namespace

// The two records use different keys because each describes a separate change to undo; under one
// key, the later write would replace the earlier one.
SleepRadioOptimizerEngine& SleepRadioOptimizerEngine::shared() {
    static SleepRadioOptimizerEngine engine(
        systemCommandRunner(), std::make_shared<LinuxNetworkWake>(systemPrivilegedActions(), systemCommandRunner()),
        std::make_shared<LinuxPeerToPeerRadio>(systemPrivilegedActions(), systemCommandRunner()),
        keptSetting("Corvane.ZeroDarkWakeRestore"), keptSetting("Corvane.PeerToPeerStopped"));
    return engine;
}

// Needs only the sensors, so asking for it brings up no other engine from this root.
ThermalMonitorEngine& ThermalMonitorEngine::shared() {
    static ThermalMonitorEngine engine(std::make_shared<LinuxThermalSensors>());
    return engine;
}

// Profile changes are made through the privileged actions, as charge thresholds are.
PowerProfileManagerEngine& PowerProfileManagerEngine::shared() {
    static PowerProfileManagerEngine engine(std::make_shared<LinuxPowerProfiles>(systemPrivilegedActions()));
    return engine;
}

// The deleter that does nothing is what makes the borrowing work: when the last shared_ptr goes,
// the static scheduler is left alone. With the default deleter, a static object would be passed to
// delete. The scheduler is built first, as an argument, and so outlives this engine.
VMBalloonManagerEngine& VMBalloonManagerEngine::shared() {
    // The scheduler is a process-wide single instance: borrowed, never owned.
    static VMBalloonManagerEngine engine(
        sharedProcessTable(),
        std::shared_ptr<ThreadSchedulerEngine>(&ThreadSchedulerEngine::shared(), [](ThreadSchedulerEngine*) {}),
        VMBalloonManagerEngine::globalBackgroundQueue(),
        std::make_shared<LinuxBalloonDiscovery>(
            "/proc",
            [](const std::vector<Pid>& machines) { return discoverLibvirtBalloons(machines, libvirtPidFolders()); }),
        std::make_shared<LinuxContainerCgroups>());
    return engine;
}

// Joins two sources, the registry and the DRM screens, each made for this engine alone.
DisplayPortManagerEngine& DisplayPortManagerEngine::shared() {
    static DisplayPortManagerEngine engine(std::make_shared<LinuxRegistry>(), std::make_shared<LinuxDRMScreens>());
    return engine;
}

// The executable path is passed as a function, to the login item and to the manager alike, so it
// is looked up when needed and both get it the same way.
LaunchAtLoginManager& LaunchAtLoginManager::shared() {
    static LaunchAtLoginManager manager(
        systemCommandRunner(), std::make_shared<XdgAutostartLoginItem>(systemUserFolders(), runningExecutablePath),
        systemUserFolders(), runningExecutablePath);
    return manager;
}

// The engine is created from the service table and kept by its owning pointer for the life of the
// process; callers get a reference and must not delete it. The table is complete before create
// runs, so it also outlives the engine.
CorvaneEngine& CorvaneEngine::shared() {
    static const auto engine = CorvaneEngine::create(app::linuxServices());
    return *engine;
}

namespace app {

const Services& linuxServices() {
    // The entries are functions, not engines: building this table constructs no engine, and
    // calling an entry builds only that engine and those it depends on. Asking for vms, for
    // example, also builds the scheduler, but not the battery engine. The lambdas spell out their
    // reference return types because a deduced type would drop the reference and try to return a
    // copy. Designated initialisers must stay in the order in which Services declares its members.
    static const Services services{
        .power = []() -> SoCPowerTelemetry& { return SoCPowerTelemetryEngine::shared(); },
        .battery = []() -> BatteryPMUController& { return BatteryPMUControllerEngine::shared(); },
        .memory = []() -> MemoryNANDMonitor& { return MemoryNANDMonitorEngine::shared(); },
        .sleepRadio = []() -> SleepRadioOptimizer& { return SleepRadioOptimizerEngine::shared(); },
        .scheduler = []() -> ThreadScheduler& { return ThreadSchedulerEngine::shared(); },
        .vms = []() -> VMBalloonManager& { return VMBalloonManagerEngine::shared(); },
        .display = []() -> DisplayPortManager& { return DisplayPortManagerEngine::shared(); },
        .launchAtLogin = []() -> LaunchAtStartup& { return LaunchAtLoginManager::shared(); },
        .thermal = []() -> ThermalMonitor& { return ThermalMonitorEngine::shared(); },
        .powerProfiles = []() -> PowerProfileManager& { return PowerProfileManagerEngine::shared(); },
        .cpuTicks = sharedCpuTicks,
        .defaults = sharedUserDefaults,
        .loop = sharedEventLoop,
    };
    return services;
}

} // namespace app

} // namespace corvane
