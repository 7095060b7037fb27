#pragma once
// The machine's temperature apart from the battery's: the hottest CPU or thermal-zone sensor.

#include "Platform/ThermalSensors.h"

#include <memory>
#include <optional>

namespace corvane {

// What the engine and the command line ask of the machine's temperature.
class ThermalMonitor {
public:
    virtual ~ThermalMonitor() = default;
    // None when the machine has no CPU or thermal-zone sensor.
    virtual std::optional<double> hottestCelsius() = 0;
};

class ThermalMonitorEngine final : public ThermalMonitor {
public:
    static ThermalMonitorEngine& shared();
    explicit ThermalMonitorEngine(std::shared_ptr<ThermalSensors> sensors);

    std::optional<double> hottestCelsius() override;

private:
    std::shared_ptr<ThermalSensors> sensors_;
};

} // namespace corvane
