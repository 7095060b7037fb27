/*
 * Collects temperatures from two sysfs trees into one list, thermal zones first and then the
 * inputs of each hwmon chip. Both paths read a value in Celsius, skip the sensor if there is none,
 * then build a display name and choose a kind from the zone's type or the chip's name. Nothing is
 * kept between reads except the root path.
 */
#include "Platform/linux/LinuxThermalSensors.h"

#include "Models/Utf8Text.h"
#include "Platform/linux/SysfsValues.h"

#include <array>

namespace corvane {

namespace {

namespace fs = std::filesystem;

// Millidegrees; outside -40…150 °C the sensor is not telling the truth (or is not connected).
std::optional<double> celsiusAt(const fs::path& file) {
    // For example, 45500 becomes 45.5; a reading outside the range yields no value rather than a
    // clamped one.
    auto milli = readSysfsInteger(file, -40'000, 150'000);
    if (!milli) return std::nullopt;
    return static_cast<double>(*milli) / 1000.0;
}

bool isTemperatureInput(const std::string& name) {
    // The prefix and suffix take ten characters, so something must stand between them:
    // "temp1_input" has eleven and passes, "temp_input" does not.
    return name.starts_with("temp") && name.ends_with("_input") && name.size() > 10;
}

} // namespace

SensorKind sensorKindOf(const std::string& name) {
    constexpr std::array<const char*, 6> cpu = {"coretemp", "k10temp", "k8temp", "zenpower", "x86_pkg_temp", "cpu"};
    for (const char* prefix : cpu) {
        // Prefixes match, so a type such as "cpu-thermal" counts as a CPU sensor too.
        if (name.starts_with(prefix)) return SensorKind::cpu;
    }
    if (name.starts_with("nvme") || name.starts_with("drivetemp")) return SensorKind::storage;
    if (name == "acpitz" || name.starts_with("acpi")) return SensorKind::thermalZone;
    return SensorKind::other;
}

LinuxThermalSensors::LinuxThermalSensors(fs::path sysRoot) : root_(std::move(sysRoot)) {}

std::vector<TemperatureReading> LinuxThermalSensors::read() {
    std::vector<TemperatureReading> readings;
    const fs::path zones = root_ / "class/thermal";
    for (const std::string& zone : sortedEntryNames(zones)) {
        if (!zone.starts_with("thermal_zone")) continue;
        auto celsius = celsiusAt(zones / zone / "temp");
        if (!celsius) continue;
        const std::string type = readSysfsText(zones / zone / "type").value_or("");
        // A zone is a thermal zone unless its type names a CPU sensor.
        const SensorKind kind = sensorKindOf(type) == SensorKind::cpu ? SensorKind::cpu : SensorKind::thermalZone;
        // The zone's folder name comes first, so zones of the same type stay distinct, as in
        // "thermal_zone0 (x86_pkg_temp)".
        std::string shown = zone;
        if (!type.empty()) {
            shown += " (";
            shown += type;
            shown += ')';
        }
        readings.push_back({makeValidUtf8(shown), kind, *celsius});
    }
    const fs::path chips = root_ / "class/hwmon";
    for (const std::string& chip : sortedEntryNames(chips)) {
        const std::string name = readSysfsText(chips / chip / "name").value_or("");
        // A thermal zone also appears as an hwmon chip; it is counted once, as its zone.
        if (name == "acpitz" || name.empty()) continue;
        for (const std::string& file : sortedEntryNames(chips / chip)) {
            if (!isTemperatureInput(file)) continue;
            auto celsius = celsiusAt(chips / chip / file);
            if (!celsius) continue;
            // Dropping the six characters of "_input" turns "temp1_input" into "temp1", whose
            // label is in "temp1_label"; without a label the chip name stands alone.
            const std::string label =
                readSysfsText(chips / chip / (file.substr(0, file.size() - 6) + "_label")).value_or("");
            std::string shown = name;
            if (!label.empty()) {
                shown += ' ';
                shown += label;
            }
            readings.push_back({makeValidUtf8(shown), sensorKindOf(name), *celsius});
        }
    }
    return readings;
}

} // namespace corvane
