#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace corvane {

// Bytes written from a block/<disk>/stat line: the seventh field (sectors written) × 512; none when the line
// is short, malformed or the product would not fit a signed 64-bit registry integer.
std::optional<std::uint64_t> parseBlockStatBytesWritten(std::string_view stat);

// Whether a block device name is a real disk rather than a loop, ram, zram, device-mapper or md device.
bool isPhysicalDiskName(std::string_view name);

} // namespace corvane
