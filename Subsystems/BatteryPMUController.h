#pragma once
// Battery and charger state, the charge limit and the thermal charge pause.

#include "Models/CorvaneTypes.h"
#include "Platform/CommandRunner.h"
#include "Platform/Registry.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

namespace corvane {

// What the engine and the command line ask of the battery controller.
class BatteryPMUController {
public:
    virtual ~BatteryPMUController() = default;

    virtual BatteryPMUState sampleBatteryState() = 0;
    virtual void setChargeLimit(std::int64_t percent) = 0;
    // The limit held now, read without sampling or running any tool.
    virtual std::int64_t targetChargeLimitPercent() = 0;
    // Makes percent the limit the samples compare with, running no tool.
    virtual void adoptChargeLimit(std::int64_t percent) = 0;
    virtual bool thermalChargePauseEnabled() = 0;
    virtual void setThermalChargePauseEnabled(bool enabled) = 0;
};

class BatteryPMUControllerEngine final : public BatteryPMUController {
public:
    static BatteryPMUControllerEngine& shared();

    BatteryPMUControllerEngine(std::shared_ptr<Registry> registry, std::shared_ptr<CommandRunner> runner);
    BatteryPMUControllerEngine(const BatteryPMUControllerEngine&) = delete;
    BatteryPMUControllerEngine& operator=(const BatteryPMUControllerEngine&) = delete;

    // May run the low-power-mode command when the limit is reached or charging pauses for heat.
    BatteryPMUState sampleBatteryState() override;

    // Writes the target limit (so the command hook below applies); callers clamp beforehand.
    void setChargeLimit(std::int64_t percent) override;
    std::int64_t targetChargeLimitPercent() override;
    // Every write below 100 runs the low-power-mode command, even when the value is unchanged.
    void setTargetChargeLimitPercent(std::int64_t percent);
    // Sets the target only, running no command: for a limit already in force, such as the stored one.
    void adoptChargeLimit(std::int64_t percent) override;

    bool thermalChargePauseEnabled() override;
    void setThermalChargePauseEnabled(bool enabled) override;

    double readBatteryTemperatureCelsius();

private:
    void runLowPowerModeOff();

    std::shared_ptr<Registry> registry_;
    std::shared_ptr<CommandRunner> runner_;
    // Plain reads and writes from any thread; atomics keep them race-free without a lock.
    std::atomic<std::int64_t> targetChargeLimitPercent_{80};
    std::atomic<bool> thermalChargePauseEnabled_{true};
    std::mutex temperatureMutex_; // held for the whole temperature read only
};

} // namespace corvane
