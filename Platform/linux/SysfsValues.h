#pragma once
// Typed reads of single-value sysfs attributes.

#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace corvane {

// First line, surrounding whitespace removed; none when the attribute is missing or unreadable.
std::optional<std::string> readSysfsText(const std::filesystem::path& path);

// A decimal integer, optionally followed by a unit ("5000mV"); none when missing, malformed or
// outside [min, max].
std::optional<std::int64_t> readSysfsInteger(const std::filesystem::path& path,
                                             std::int64_t min = std::numeric_limits<std::int64_t>::min(),
                                             std::int64_t max = std::numeric_limits<std::int64_t>::max());

// Names in a directory (symlinks included), sorted; empty when it cannot be listed.
std::vector<std::string> sortedEntryNames(const std::filesystem::path& dir);

} // namespace corvane
