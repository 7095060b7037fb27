#include "Subsystems/ThermalMonitor.h"

namespace corvane {

ThermalMonitorEngine::ThermalMonitorEngine(std::shared_ptr<ThermalSensors> sensors) : sensors_(std::move(sensors)) {}

std::optional<double> ThermalMonitorEngine::hottestCelsius() {
    if (!sensors_) return std::nullopt;
    std::optional<double> hottest;
    for (const TemperatureReading& reading : sensors_->read()) {
        // Storage runs hot by design and says nothing of the machine's own heat.
        if (reading.kind != SensorKind::cpu && reading.kind != SensorKind::thermalZone) continue;
        if (!hottest || reading.celsius > *hottest) hottest = reading.celsius;
    }
    return hottest;
}

} // namespace corvane
