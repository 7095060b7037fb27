#pragma once
// The services of one test: every platform engine and the tick counters answered by one recording
// fake, with the test's own settings store and main loop.

#include "Engine/Services.h"
#include "FakePlatformEngines.h"

#include <memory>

namespace corvane::testing {

inline Services fakeServices(std::shared_ptr<FakePlatformEngines> fake, std::shared_ptr<UserDefaults> defaults,
                             std::shared_ptr<EventLoop> loop) {
    return Services{
        .power = [fake]() -> SoCPowerTelemetry& { return *fake; },
        .battery = [fake]() -> BatteryPMUController& { return *fake; },
        .memory = [fake]() -> MemoryNANDMonitor& { return *fake; },
        .sleepRadio = [fake]() -> SleepRadioOptimizer& { return *fake; },
        .scheduler = [fake]() -> ThreadScheduler& { return *fake; },
        .vms = [fake]() -> VMBalloonManager& { return *fake; },
        .display = [fake]() -> DisplayPortManager& { return *fake; },
        .launchAtLogin = [fake]() -> LaunchAtStartup& { return *fake; },
        .thermal = [fake]() -> ThermalMonitor& { return *fake; },
        .powerProfiles = [fake]() -> PowerProfileManager& { return *fake; },
        .cpuTicks = [fake]() -> CpuTickSource& { return *fake; },
        .defaults = [defaults] { return defaults; },
        .loop = [loop] { return loop; },
    };
}

} // namespace corvane::testing
