#pragma once
// The services one mode runs on, handed down by the composition root: each platform engine behind
// its interface, the CPU tick counters, the settings store and the main loop. Each is obtained on
// first use, so a command pays only for what it reaches; the root builds each one once.

#include "Engine/EventLoop.h"
#include "Engine/UserDefaults.h"
#include "Platform/CpuTickSource.h"
#include "Subsystems/BatteryPMUController.h"
#include "Subsystems/DisplayPortManager.h"
#include "Subsystems/LaunchAtLoginManager.h"
#include "Subsystems/MemoryNANDMonitor.h"
#include "Subsystems/PowerProfileManager.h"
#include "Subsystems/SleepRadioOptimizer.h"
#include "Subsystems/SoCPowerTelemetry.h"
#include "Subsystems/ThermalMonitor.h"
#include "Subsystems/ThreadScheduler.h"
#include "Subsystems/VMBalloonManager.h"

#include <functional>
#include <memory>

namespace corvane {

struct Services {
    template <typename T> using Of = std::function<T&()>;

    Of<SoCPowerTelemetry> power;
    Of<BatteryPMUController> battery;
    Of<MemoryNANDMonitor> memory;
    Of<SleepRadioOptimizer> sleepRadio;
    Of<ThreadScheduler> scheduler;
    Of<VMBalloonManager> vms;
    Of<DisplayPortManager> display;
    Of<LaunchAtStartup> launchAtLogin;
    Of<ThermalMonitor> thermal;
    Of<PowerProfileManager> powerProfiles;
    Of<CpuTickSource> cpuTicks;
    std::function<std::shared_ptr<UserDefaults>()> defaults;
    std::function<std::shared_ptr<EventLoop>()> loop;
};

} // namespace corvane
