#pragma once
// An engine on recording platform fakes for the view and status-item tests: set the fake's
// values, then `engine()` starts the engine on them (or refreshes it onto them).

#include "Engine/CorvaneEngine.h"
#include "fakes/FakePlatformEngines.h"
#include "fakes/ManualEventLoop.h"
#include "fakes/TempTree.h"

#include <gtest/gtest.h>

#include <memory>

namespace corvane::testing {

class ViewEngineFixture {
public:
    ViewEngineFixture() {
        // A quiet machine: plugged in, cool, half charged, a little memory in use, 1.5 W.
        fake->battery = {.isPluggedIn = true, .chargePercent = 50, .batteryTemperatureCelsius = 30.0};
        fake->systemMemory = {.totalRAMBytes = 1000, .activeBytes = 100};
        fake->clusterPower = {.ecpuMilliwatts = 1000, .pcpuMilliwatts = 500};
    }

    CorvaneEngine& engine() {
        if (!engine_) engine_ = CorvaneEngine::create(fake, defaults, loop);
        else engine_->refreshAll();
        return *engine_;
    }

    // Starts the engine and refreshes it once, so that its CPU load reads `percent` (an engine's
    // first sample always reads 5.0).
    CorvaneEngine& engineWithCPULoad(std::uint64_t percent) {
        fake->tickSequence = {std::vector<ProcessorTicks>{{}},
                              std::vector<ProcessorTicks>{{.user = percent, .idle = 100 - percent}}};
        engine();
        return engine();
    }

    std::shared_ptr<FakePlatformEngines> fake = std::make_shared<FakePlatformEngines>();
    std::shared_ptr<ManualEventLoop> loop = std::make_shared<ManualEventLoop>();
    TempTree home;
    std::shared_ptr<FileUserDefaults> defaults = std::make_shared<FileUserDefaults>(home.root() / "settings.ini");

private:
    std::unique_ptr<CorvaneEngine> engine_;
};

} // namespace corvane::testing
