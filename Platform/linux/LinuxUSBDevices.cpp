#include "Platform/linux/LinuxRegistry.h"

#include "Models/Utf8Text.h"
#include "Platform/RegistryKeys.h"
#include "Platform/linux/SysfsValues.h"
#include "Platform/linux/TextFiles.h"

#include <algorithm>
#include <string_view>

// bus/usb/devices as "IOUSBHostDevice" entries.

namespace corvane {

namespace {

// "1-2.3" → bus 1, ports {2, 3}. Root hubs ("usb1") and interfaces ("1-2:1.0") are not devices.
struct DevicePath {
    std::int64_t bus = 0;
    std::vector<std::int64_t> ports;
    auto operator<=>(const DevicePath&) const = default;
};

std::optional<DevicePath> parseDevicePath(std::string_view name) {
    const auto dash = name.find('-');
    if (dash == std::string_view::npos || name.find(':') != std::string_view::npos) return std::nullopt;
    DevicePath path;
    auto bus = parseInt64(name.substr(0, dash));
    if (!bus || *bus < 1 || name.substr(0, dash).find_first_not_of("0123456789") != std::string_view::npos) {
        return std::nullopt;
    }
    path.bus = *bus;
    std::string_view rest = name.substr(dash + 1);
    while (true) {
        const auto dot = rest.find('.');
        const std::string_view part = rest.substr(0, dot);
        if (part.empty() || part.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
        auto port = parseInt64(part);
        if (!port || *port < 1) return std::nullopt;
        path.ports.push_back(*port);
        if (dot == std::string_view::npos) break;
        rest = rest.substr(dot + 1);
    }
    return path;
}

// The bus in the top byte, then one nibble per hop from the root port down (at most six).
std::uint32_t locationId(const DevicePath& path) {
    std::uint32_t location = static_cast<std::uint32_t>(path.bus & 0xFF) << 24;
    int shift = 20;
    for (std::int64_t port : path.ports) {
        if (shift < 0) break;
        location |= static_cast<std::uint32_t>(std::min<std::int64_t>(port, 0xF)) << shift;
        shift -= 4;
    }
    return location;
}

// Link rate in Mbit/s to the registry's speed code: 0 low, 1 full, 2 high, 3 super (5 Gbit/s),
// 4 super-plus (10 Gbit/s), 5 super-plus 2x2 (20 Gbit/s); any other rate has no code.
std::optional<std::int64_t> usbSpeedCode(std::string_view megabits) {
    static constexpr std::pair<std::string_view, std::int64_t> kCodes[] = {
        {"1.5", 0}, {"12", 1}, {"480", 2}, {"5000", 3}, {"10000", 4}, {"20000", 5},
    };
    megabits = trim(megabits);
    for (const auto& [rate, code] : kCodes) {
        if (megabits == rate) return code;
    }
    return std::nullopt;
}

} // namespace

std::vector<RegistryEntry> readUSBHostDevices(const std::filesystem::path& sysRoot) {
    const auto base = sysRoot / "bus/usb/devices";
    std::vector<std::pair<DevicePath, std::string>> devices;
    for (const std::string& name : sortedEntryNames(base)) {
        if (auto path = parseDevicePath(name)) devices.emplace_back(std::move(*path), name);
    }
    // Bus by bus, parents before their children, ports in number order.
    std::sort(devices.begin(), devices.end());

    std::vector<RegistryEntry> entries;
    for (const auto& [path, name] : devices) {
        const auto dir = base / name;
        PropertyDictionary properties;
        const auto product = readSysfsText(dir / "product");
        if (product && !product->empty()) properties[registry::kUSBProductName] = makeValidUtf8(*product);
        if (auto vendor = readSysfsText(dir / "manufacturer"); vendor && !vendor->empty()) {
            properties[registry::kUSBVendorName] = makeValidUtf8(*vendor);
        }
        if (auto speed = readSysfsText(dir / "speed")) {
            if (auto code = usbSpeedCode(*speed)) properties[registry::kDeviceSpeed] = *code;
        }
        properties[registry::kLocationID] = static_cast<std::int64_t>(locationId(path));
        std::string entryName = product && !product->empty() ? makeValidUtf8(*product) : "USB Device";
        entries.push_back({std::move(entryName), std::move(properties)});
    }
    return entries;
}

} // namespace corvane
