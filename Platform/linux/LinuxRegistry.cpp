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
    if (className == "IOBlockStorageDriver") {
        constexpr auto kRelistEvery = std::chrono::seconds(5);
        std::lock_guard guard(disksLock_);
        const auto now = std::chrono::steady_clock::now();
        if (!disksListedAt_ || now - *disksListedAt_ >= kRelistEvery) {
            disks_ = listPhysicalDisks(root_);
            disksListedAt_ = now;
        }
        return readBlockStorageDrivers(root_, disks_);
    }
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
