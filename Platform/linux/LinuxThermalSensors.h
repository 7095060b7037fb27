#pragma once
// class/thermal zones and class/hwmon temperature inputs.

#include "Platform/ThermalSensors.h"

#include <filesystem>

namespace corvane {

class LinuxThermalSensors final : public ThermalSensors {
public:
    explicit LinuxThermalSensors(std::filesystem::path sysRoot = "/sys");
    std::vector<TemperatureReading> read() override;

private:
    std::filesystem::path root_;
};

// The kind of a hwmon chip or thermal zone by its name or type.
SensorKind sensorKindOf(const std::string& name);

} // namespace corvane
