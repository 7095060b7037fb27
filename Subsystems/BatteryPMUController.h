#pragma once
// Battery and charger state, the charge limit and the thermal charge pause.

#include "Models/CorvaneTypes.h"
#include "Platform/ChargeThresholds.h"
#include "Platform/CommandRunner.h"
#include "Platform/Registry.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

namespace corvane {

// What the engine and the command line ask of the battery controller.
class BatteryPMUController {
public:
    virtual ~BatteryPMUController() = default;

    virtual BatteryPMUState sampleBatteryState() = 0;
    // "Hardware charge limit set to N%." when the batteries took it, else "Failed to set charge limit: …".
    virtual OperationResult setChargeLimit(std::int64_t percent) = 0;
    // The battery's own end threshold; none where there is none.
    virtual std::optional<std::int64_t> chargeThresholdInForce() { return std::nullopt; }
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

    // thresholds: the batteries' own charge thresholds, where the system has them (none: the limit acts
    // through the low-power-mode command only).
    BatteryPMUControllerEngine(std::shared_ptr<Registry> registry, std::shared_ptr<CommandRunner> runner,
                               std::shared_ptr<ChargeThresholds> thresholds = nullptr);
    BatteryPMUControllerEngine(const BatteryPMUControllerEngine&) = delete;
    BatteryPMUControllerEngine& operator=(const BatteryPMUControllerEngine&) = delete;

    // May run the low-power-mode command when the limit is reached or charging pauses for heat.
    BatteryPMUState sampleBatteryState() override;

    // Writes the target limit (so the command hook below applies), then each battery's end threshold
    // where there are thresholds; callers clamp beforehand. "Hardware charge limit set to N%." only
    // when every threshold took it, else "Failed to set charge limit: <reason>." (the target is kept).
    OperationResult setChargeLimit(std::int64_t percent) override;
    std::int64_t targetChargeLimitPercent() override;
    // Every write below 100 runs the low-power-mode command, even when the value is unchanged.
    void setTargetChargeLimitPercent(std::int64_t percent);
    // Sets the target only, running no command: for a limit already in force, such as the stored one.
    void adoptChargeLimit(std::int64_t percent) override;

    bool thermalChargePauseEnabled() override;
    void setThermalChargePauseEnabled(bool enabled) override;

    double readBatteryTemperatureCelsius();
    // The first battery's end threshold; none without a battery threshold.
    std::optional<std::int64_t> chargeThresholdInForce() override;
    // The battery's own reading; none where it reports none (readBatteryTemperatureCelsius then falls back).
    std::optional<double> measuredBatteryTemperatureCelsius();

private:
    void runLowPowerModeOff();

    std::shared_ptr<Registry> registry_;
    std::shared_ptr<CommandRunner> runner_;
    std::shared_ptr<ChargeThresholds> thresholds_;
    // Plain reads and writes from any thread; atomics keep them race-free without a lock.
    std::atomic<std::int64_t> targetChargeLimitPercent_{80};
    std::atomic<bool> thermalChargePauseEnabled_{true};
    std::mutex temperatureMutex_; // held for the whole temperature read only
};

} // namespace corvane
