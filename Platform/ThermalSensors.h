#pragma once
// The machine's temperature sensors.

#include <string>
#include <vector>

namespace corvane {

enum class SensorKind { cpu, thermalZone, storage, other };

struct TemperatureReading {
    std::string name; // "coretemp", "acpitz", "thermal_zone0 (x86_pkg_temp)"
    SensorKind kind = SensorKind::other;
    double celsius = 0;
};

class ThermalSensors {
public:
    virtual ~ThermalSensors() = default;
    virtual std::vector<TemperatureReading> read() = 0;
};

} // namespace corvane
