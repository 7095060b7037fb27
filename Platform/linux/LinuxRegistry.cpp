/*
 * Answers registry queries by class name from sysfs readers. The listings of power supplies and
 * disks are kept between calls, each under its own lock, while the readers run on every query. A
 * class it does not know gives an empty list, which the single-service query turns into no entry.
 */
#include "Platform/linux/LinuxRegistry.h"

#include "Platform/RegistryKeys.h"
#include "Platform/linux/SysfsValues.h"

namespace corvane {

namespace {

constexpr auto kRelistEvery = std::chrono::seconds(5);

} // namespace

LinuxRegistry::LinuxRegistry(std::filesystem::path sysRoot) : root_(std::move(sysRoot)) {}

std::vector<PowerSupplyFolder> LinuxRegistry::powerSupplies() {
    std::lock_guard guard(suppliesLock_);
    const auto now = std::chrono::steady_clock::now();
    // An absent type compares unequal to the stored one, so a vanished supply forces a new listing
    // at once. With an empty list nothing is checked, and a first supply waits for the interval.
    bool stale = !suppliesListedAt_ || now - *suppliesListedAt_ >= kRelistEvery;
    for (std::size_t i = 0; !stale && i < supplies_.size(); ++i) {
        stale = readSysfsText(supplies_[i].dir / "type") != supplies_[i].type;
    }
    if (stale) {
        supplies_ = listPowerSupplies(root_);
        suppliesListedAt_ = now;
    }
    // The copy is made under the lock, so callers can read it after release.
    return supplies_;
}

std::optional<RegistryEntry> LinuxRegistry::matchingService(const std::string& className) {
    if (className == registry::kSmartBatteryClass) return readSmartBattery(root_, powerSupplies());
    auto all = matchingServices(className);
    if (!all || all->empty()) return std::nullopt;
    return all->front();
}

std::optional<std::vector<RegistryEntry>> LinuxRegistry::matchingServices(const std::string& className) {
    if (className == registry::kBlockStorageDriverClass) {
        // Held through the read as well, because the reader adds and drops files in diskStats_.
        std::lock_guard guard(disksLock_);
        const auto now = std::chrono::steady_clock::now();
        if (!disksListedAt_ || now - *disksListedAt_ >= kRelistEvery) {
            disks_ = listPhysicalDisks(root_);
            disksListedAt_ = now;
        }
        return readBlockStorageDrivers(root_, disks_, diskStats_);
    }
    if (className == registry::kUSBHostDeviceClass) return readUSBHostDevices(root_);
    if (className == registry::kSmartBatteryClass) {
        std::vector<RegistryEntry> entries;
        if (auto battery = readSmartBattery(root_, powerSupplies())) entries.push_back(std::move(*battery));
        return entries;
    }
    return std::vector<RegistryEntry>{};
}

std::optional<std::vector<PropertyValue>> LinuxRegistry::powerSourceDescriptions() {
    return readPowerSources(powerSupplies());
}

} // namespace corvane
