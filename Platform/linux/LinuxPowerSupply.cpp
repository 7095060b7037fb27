#include "Platform/linux/LinuxRegistry.h"

namespace corvane {

// Not yet read from class/power_supply.
std::optional<RegistryEntry> readSmartBattery(const std::filesystem::path&) { return std::nullopt; }
std::optional<std::vector<PropertyValue>> readPowerSources(const std::filesystem::path&) { return std::nullopt; }

} // namespace corvane
