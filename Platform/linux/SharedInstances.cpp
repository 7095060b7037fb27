// The process-wide instance of every platform engine, bound to this operating system's services.
// Nothing above the seam names a Linux class; another system adds its own file beside its own services.
#include "Platform/CpuTickSource.h"
#include "Platform/ProcessSnapshotCache.h"
#include "Platform/RunningExecutable.h"
#include "Platform/linux/LinuxCpuTicks.h"
#include "Platform/linux/LinuxDRMScreens.h"
#include "Platform/linux/LinuxIOReport.h"
#include "Platform/linux/LinuxMemoryStatistics.h"
#include "Platform/linux/LinuxProcessControl.h"
#include "Platform/linux/LinuxProcessTable.h"
#include "Platform/linux/LinuxRegistry.h"
#include "Platform/linux/LinuxResumeGuard.h"
#include "Platform/linux/StatusNotifierItem.h"
#include "Platform/linux/XdgAutostartLoginItem.h"
#include "Subsystems/BatteryPMUController.h"
#include "Subsystems/DisplayPortManager.h"
#include "Subsystems/LaunchAtLoginManager.h"
#include "Subsystems/MemoryNANDMonitor.h"
#include "Subsystems/SleepRadioOptimizer.h"
#include "Subsystems/SoCPowerTelemetry.h"
#include "Subsystems/ThreadScheduler.h"
#include "Subsystems/VMBalloonManager.h"

namespace corvane {

// Makes a new source on each call; unlike the engines below, callers share nothing.
std::shared_ptr<CpuTickSource> systemCpuTickSource() { return std::make_shared<LinuxCpuTicks>(); }

namespace {

// One process table for the footprint and VM scans, so that one walk of /proc serves both in a refresh.
std::shared_ptr<ProcessTable> sharedProcessTable() {
    // Built on the first call and kept. Both engines that ask receive a pointer to this same
    // cache; a table made separately for each would walk /proc twice.
    static const auto table =
        std::make_shared<ProcessSnapshotCache>(std::make_shared<LinuxProcessTable>(), std::make_shared<SystemClock>());
    return table;
}

} // namespace

// Like the other shared() functions here, this builds its engine on the first call, which C++
// guarantees to happen once even with several threads. The order of first use, not the order in
// this file, decides which engine exists first.
SoCPowerTelemetryEngine& SoCPowerTelemetryEngine::shared() {
    static SoCPowerTelemetryEngine engine(loadLinuxIOReport(), std::make_shared<LinuxCpuTicks>(),
                                          std::make_shared<SystemClock>());
    return engine;
}

BatteryPMUControllerEngine& BatteryPMUControllerEngine::shared() {
    static BatteryPMUControllerEngine engine(std::make_shared<LinuxRegistry>(), systemCommandRunner());
    return engine;
}

ThreadSchedulerEngine& ThreadSchedulerEngine::shared() {
    static ThreadSchedulerEngine engine(std::make_shared<LinuxProcessControl>(), std::make_shared<LinuxResumeGuard>());
    return engine;
}

MemoryNANDMonitorEngine& MemoryNANDMonitorEngine::shared() {
    // ThreadSchedulerEngine::shared() runs as an argument, so the scheduler is complete before
    // this engine is. Statics are destroyed in reverse order, so it also outlives this engine at
    // exit.
    static MemoryNANDMonitorEngine engine(std::make_shared<LinuxMemoryStatistics>(),
                                          sharedProcessTable(), std::make_shared<LinuxRegistry>(),
                                          systemCommandRunner(), std::make_shared<SystemClock>(),
                                          ThreadSchedulerEngine::shared());
    return engine;
}

SleepRadioOptimizerEngine& SleepRadioOptimizerEngine::shared() {
    static SleepRadioOptimizerEngine engine(systemCommandRunner());
    return engine;
}

// The empty deleter matters: the scheduler is a static object, and the usual deleter would call
// delete on it when the last pointer goes. As in the memory monitor, asking for it here also makes
// it outlive this engine.
VMBalloonManagerEngine& VMBalloonManagerEngine::shared() {
    // The scheduler is a process-wide single instance: borrowed, never owned.
    static VMBalloonManagerEngine engine(
        sharedProcessTable(),
        std::shared_ptr<ThreadSchedulerEngine>(&ThreadSchedulerEngine::shared(), [](ThreadSchedulerEngine*) {}));
    return engine;
}

DisplayPortManagerEngine& DisplayPortManagerEngine::shared() {
    static DisplayPortManagerEngine engine(std::make_shared<LinuxRegistry>(), std::make_shared<LinuxDRMScreens>());
    return engine;
}

LaunchAtLoginManager& LaunchAtLoginManager::shared() {
    // runningExecutablePath is handed over as a function and not called here. The login item and
    // the manager receive the same one, so both work from one source for the program's path.
    static LaunchAtLoginManager manager(systemCommandRunner(),
                                        std::make_shared<XdgAutostartLoginItem>(systemUserFolders(),
                                                                                runningExecutablePath),
                                        systemUserFolders(), runningExecutablePath);
    return manager;
}

// This overload takes a bus connection the caller already has; the other one finds the session bus
// itself. The item adds its own reference to the connection but only refers to the log, which must
// outlive it.
std::unique_ptr<StatusItem> makeSystemStatusItem(GDBusConnection* connection, std::string iconThemePath,
                                                 std::ostream& log) {
    return std::make_unique<StatusNotifierItem>(connection, std::move(iconThemePath), log);
}

} // namespace corvane
