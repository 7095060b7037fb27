#pragma once

#include "Platform/Registry.h"
#include "Platform/linux/KeptOpenFile.h"

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace corvane {

// One class/power_supply folder and its type, which a supply keeps for as long as it exists.
struct PowerSupplyFolder {
    std::string name;
    std::filesystem::path dir;
    std::string type;
};

// Registry classes built from sysfs: "AppleSmartBattery" and the power sources from
// class/power_supply, "IOBlockStorageDriver" from block/<disk>/stat, "IOUSBHostDevice" from bus/usb/devices.
class LinuxRegistry final : public Registry {
public:
    explicit LinuxRegistry(std::filesystem::path sysRoot = "/sys");

    std::optional<RegistryEntry> matchingService(const std::string& className) override;
    std::optional<std::vector<RegistryEntry>> matchingServices(const std::string& className) override;
    std::optional<std::vector<PropertyValue>> powerSourceDescriptions() override;

private:
    std::vector<PowerSupplyFolder> powerSupplies();

    std::filesystem::path root_;
    // New supplies are looked for every few seconds; one that is gone or changed is noticed at once.
    std::mutex suppliesLock_;
    std::vector<PowerSupplyFolder> supplies_;
    std::optional<std::chrono::steady_clock::time_point> suppliesListedAt_;
    // Which block devices are disks changes only on hot-plug; they are re-listed every few seconds rather
    // than on every once-a-second sample.
    std::mutex disksLock_;
    std::vector<std::string> disks_;
    std::map<std::string, std::unique_ptr<KeptOpenFile>> diskStats_; // one per listed disk, read each sample
    std::optional<std::chrono::steady_clock::time_point> disksListedAt_;
};

// One reader per registry class, each over a sysfs root (tests pass fixture trees).
std::vector<RegistryEntry> readBlockStorageDrivers(const std::filesystem::path& sysRoot);
// The two halves of that reader: the disks (block devices with a device link, by name), then their counters,
// through files kept open between samples, by disk name: missing ones are added, those of disks no longer
// listed dropped.
std::vector<std::string> listPhysicalDisks(const std::filesystem::path& sysRoot);
std::vector<RegistryEntry> readBlockStorageDrivers(const std::filesystem::path& sysRoot,
                                                   const std::vector<std::string>& disks,
                                                   std::map<std::string, std::unique_ptr<KeptOpenFile>>& statFiles);
std::optional<RegistryEntry> readSmartBattery(const std::filesystem::path& sysRoot);
std::optional<std::vector<PropertyValue>> readPowerSources(const std::filesystem::path& sysRoot);
// The same two readers over a listing already made.
std::vector<PowerSupplyFolder> listPowerSupplies(const std::filesystem::path& sysRoot);
std::optional<RegistryEntry> readSmartBattery(const std::filesystem::path& sysRoot,
                                              const std::vector<PowerSupplyFolder>& supplies);
std::optional<std::vector<PropertyValue>> readPowerSources(const std::vector<PowerSupplyFolder>& supplies);
std::vector<RegistryEntry> readUSBHostDevices(const std::filesystem::path& sysRoot);

} // namespace corvane
