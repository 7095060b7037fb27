#include "Platform/linux/LinuxRegistry.h"

namespace corvane {

// Not yet read from bus/usb/devices.
std::vector<RegistryEntry> readUSBHostDevices(const std::filesystem::path&) { return {}; }

} // namespace corvane
