#pragma once
// An engine on recording platform fakes for the view and status-item tests: set the fakes'
// values, then `engine()` starts the engine on them (or refreshes it onto them).

#include "Engine/CorvaneEngine.h"
#include "fakes/EngineParts.h"

#include <gtest/gtest.h>

#include <memory>

namespace corvane::testing {

class ViewEngineFixture : public EngineParts {
public:
    ViewEngineFixture() {
        // A quiet machine: plugged in, cool, half charged, a little memory in use, 1.5 W.
        platform->battery = {.isPluggedIn = true, .chargePercent = 50, .batteryTemperatureCelsius = 30.0};
        platform->systemMemory = {.totalRAMBytes = 1000, .activeBytes = 100};
        platform->clusterPower = {.ecpuMilliwatts = 1000, .pcpuMilliwatts = 500};
    }

    CorvaneEngine& engine() {
        if (!engine_)
            engine_ = CorvaneEngine::create(services());
        else
            engine_->refreshAll();
        return *engine_;
    }

    // Starts the engine and refreshes it once, so that its CPU load reads `percent` (an engine's
    // first sample always reads 5.0).
    CorvaneEngine& engineWithCPULoad(std::uint64_t percent) {
        platform->tickSequence = {std::vector<ProcessorTicks>{{}},
                                  std::vector<ProcessorTicks>{{.user = percent, .idle = 100 - percent}}};
        engine();
        return engine();
    }

    // The engine as it stands: the first call is engine(), later calls refresh nothing.
    CorvaneEngine& started() {
        if (!started_) started_ = &engine();
        return *started_;
    }

private:
    std::unique_ptr<CorvaneEngine> engine_;
    CorvaneEngine* started_ = nullptr;
};

} // namespace corvane::testing
