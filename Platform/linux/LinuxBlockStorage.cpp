#include "Platform/linux/LinuxRegistry.h"

namespace corvane {

// Not yet read from block/<disk>/stat.
std::vector<RegistryEntry> readBlockStorageDrivers(const std::filesystem::path&) { return {}; }

} // namespace corvane
