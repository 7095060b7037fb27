#pragma once

#include "Platform/MemoryStatistics.h"
#include "Platform/linux/KeptOpenFile.h"

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

// /proc/meminfo: free = MemFree, active = Active, inactive = Inactive, wired = Unevictable + SUnreclaim +
// KernelStack + PageTables, compressed = the zswap pool or else the zram devices' compressed size,
// memsize = MemTotal, swap = SwapTotal and SwapTotal - SwapFree. Page size from sysconf.
class LinuxMemoryStatistics final : public MemoryStatistics {
public:
    explicit LinuxMemoryStatistics(const std::filesystem::path& procRoot = "/proc",
                                   std::filesystem::path sysRoot = "/sys", std::uint64_t pageSize = 0 /* 0: sysconf */);

    std::optional<std::uint64_t> pageSize() override;
    std::optional<VMPageCounts> vmPageCounts() override;
    std::optional<std::uint64_t> memorySize() override;
    std::optional<SwapUsage> swapUsage() override;
    MemorySnapshot snapshot() override;

private:
    struct Meminfo;
    std::optional<Meminfo> meminfo();
    std::optional<VMPageCounts> pageCounts(const std::optional<Meminfo>& values);
    std::optional<std::uint64_t> totalBytes(const std::optional<Meminfo>& values);
    std::optional<SwapUsage> swap(const std::optional<Meminfo>& values);
    const std::vector<std::unique_ptr<KeptOpenFile>>& zramStatFiles();
    std::uint64_t zramCompressedBytes();

    std::filesystem::path sysRoot_;
    std::shared_ptr<KeptOpenFile> meminfo_; // shared with the process table's swap check
    std::uint64_t pageSize_;
    std::mutex lock_; // guards the zram listing
    std::vector<std::unique_ptr<KeptOpenFile>> zramStatFiles_;
    std::optional<std::chrono::steady_clock::time_point> zramListedAt_;
};

// "Key:  value kB" lines → key → bytes (values without a unit are taken as they stand). Malformed lines and
// values that would overflow are left out; a repeated key keeps its first value.
std::map<std::string, std::uint64_t> parseMeminfo(std::string_view text);

// Second field of a zram mm_stat line (compressed data size, bytes); none when malformed.
std::optional<std::uint64_t> parseZramCompressedBytes(std::string_view mmStat);

} // namespace corvane
