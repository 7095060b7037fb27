#include "Platform/linux/LinuxRegistry.h"

namespace corvane {

LinuxRegistry::LinuxRegistry(std::filesystem::path sysRoot) : root_(std::move(sysRoot)) {}

std::optional<RegistryEntry> LinuxRegistry::matchingService(const std::string& className) {
    if (className == "AppleSmartBattery") return readSmartBattery(root_);
    auto all = matchingServices(className);
    if (!all || all->empty()) return std::nullopt;
    return all->front();
}

std::optional<std::vector<RegistryEntry>> LinuxRegistry::matchingServices(const std::string& className) {
    if (className == "IOBlockStorageDriver") return readBlockStorageDrivers(root_);
    if (className == "IOUSBHostDevice") return readUSBHostDevices(root_);
    if (className == "AppleSmartBattery") {
        std::vector<RegistryEntry> entries;
        if (auto battery = readSmartBattery(root_)) entries.push_back(std::move(*battery));
        return entries;
    }
    return std::vector<RegistryEntry>{};
}

std::optional<std::vector<PropertyValue>> LinuxRegistry::powerSourceDescriptions() {
    return readPowerSources(root_);
}

} // namespace corvane
