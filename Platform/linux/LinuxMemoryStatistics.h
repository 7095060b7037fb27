#pragma once

#include "Platform/MemoryStatistics.h"

#include <filesystem>
#include <map>
#include <string>
#include <string_view>

namespace corvane {

// /proc/meminfo: free = MemFree, active = Active, inactive = Inactive, wired = Unevictable + SUnreclaim +
// KernelStack + PageTables, compressed = the zswap pool or else the zram devices' compressed size,
// memsize = MemTotal, swap = SwapTotal and SwapTotal - SwapFree. Page size from sysconf.
class LinuxMemoryStatistics final : public MemoryStatistics {
public:
    explicit LinuxMemoryStatistics(std::filesystem::path procRoot = "/proc", std::filesystem::path sysRoot = "/sys",
                                   std::uint64_t pageSize = 0 /* 0: sysconf */);

    std::optional<std::uint64_t> pageSize() override;
    std::optional<VMPageCounts> vmPageCounts() override;
    std::optional<std::uint64_t> memorySize() override;
    std::optional<SwapUsage> swapUsage() override;

private:
    std::optional<std::map<std::string, std::uint64_t>> meminfo();
    std::uint64_t zramCompressedBytes();

    std::filesystem::path procRoot_;
    std::filesystem::path sysRoot_;
    std::uint64_t pageSize_;
};

// "Key:  value kB" lines → key → bytes (values without a unit are taken as they stand). Malformed lines and
// values that would overflow are left out; a repeated key keeps its first value.
std::map<std::string, std::uint64_t> parseMeminfo(std::string_view text);

// Second field of a zram mm_stat line (compressed data size, bytes); none when malformed.
std::optional<std::uint64_t> parseZramCompressedBytes(std::string_view mmStat);

} // namespace corvane
