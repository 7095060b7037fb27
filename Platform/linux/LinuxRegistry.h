#pragma once

#include "Platform/Registry.h"

#include <filesystem>

namespace corvane {

// Registry classes built from sysfs: "AppleSmartBattery" and the power sources from
// class/power_supply, "IOBlockStorageDriver" from block/<disk>/stat, "IOUSBHostDevice" from bus/usb/devices.
class LinuxRegistry final : public Registry {
public:
    explicit LinuxRegistry(std::filesystem::path sysRoot = "/sys");

    std::optional<RegistryEntry> matchingService(const std::string& className) override;
    std::optional<std::vector<RegistryEntry>> matchingServices(const std::string& className) override;
    std::optional<std::vector<PropertyValue>> powerSourceDescriptions() override;

private:
    std::filesystem::path root_;
};

// One reader per registry class, each over a sysfs root (tests pass fixture trees).
std::vector<RegistryEntry> readBlockStorageDrivers(const std::filesystem::path& sysRoot);
std::optional<RegistryEntry> readSmartBattery(const std::filesystem::path& sysRoot);
std::optional<std::vector<PropertyValue>> readPowerSources(const std::filesystem::path& sysRoot);
std::vector<RegistryEntry> readUSBHostDevices(const std::filesystem::path& sysRoot);

} // namespace corvane
