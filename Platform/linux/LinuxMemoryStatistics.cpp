#include "Platform/linux/LinuxMemoryStatistics.h"

#include "Platform/linux/TextFiles.h"

#include <limits>
#include <unistd.h>

namespace corvane {

namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

std::uint64_t saturatingAdd(std::uint64_t a, std::uint64_t b) { return b > kMax - a ? kMax : a + b; }

} // namespace

std::map<std::string, std::uint64_t> parseMeminfo(std::string_view text) {
    std::map<std::string, std::uint64_t> values;
    std::size_t pos = 0;
    while (pos < text.size()) {
        auto end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        const auto colon = line.find(':');
        if (colon == std::string_view::npos || colon == 0) continue;
        std::string_view value = trim(line.substr(colon + 1));
        std::uint64_t scale = 1;
        if (value.ends_with("kB")) {
            value = trim(value.substr(0, value.size() - 2));
            scale = 1024;
        }
        auto number = parseUInt64(value);
        if (!number || *number > kMax / scale) continue;
        values.emplace(std::string(line.substr(0, colon)), *number * scale);
    }
    return values;
}

std::optional<std::uint64_t> parseZramCompressedBytes(std::string_view mmStat) {
    mmStat = trim(mmStat);
    const auto first = mmStat.find_first_of(" \t");
    if (first == std::string_view::npos) return std::nullopt;
    std::string_view rest = trim(mmStat.substr(first));
    const auto second = rest.find_first_of(" \t");
    return parseUInt64(rest.substr(0, second));
}

LinuxMemoryStatistics::LinuxMemoryStatistics(std::filesystem::path procRoot, std::filesystem::path sysRoot,
                                             std::uint64_t pageSize)
    : procRoot_(std::move(procRoot)), sysRoot_(std::move(sysRoot)), pageSize_(pageSize) {
    if (pageSize_ == 0) {
        const long size = ::sysconf(_SC_PAGESIZE);
        pageSize_ = size > 0 ? static_cast<std::uint64_t>(size) : 0;
    }
}

std::optional<std::map<std::string, std::uint64_t>> LinuxMemoryStatistics::meminfo() {
    auto text = readSmallFile(procRoot_ / "meminfo");
    if (!text) return std::nullopt;
    auto values = parseMeminfo(*text);
    if (values.empty()) return std::nullopt;
    return values;
}

std::optional<std::uint64_t> LinuxMemoryStatistics::pageSize() {
    if (pageSize_ == 0) return std::nullopt;
    return pageSize_;
}

std::uint64_t LinuxMemoryStatistics::zramCompressedBytes() {
    std::uint64_t total = 0;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(sysRoot_ / "block", ec), end; !ec && it != end; it.increment(ec)) {
        if (!it->path().filename().string().starts_with("zram")) continue;
        if (auto text = readFirstLine(it->path() / "mm_stat")) {
            total = saturatingAdd(total, parseZramCompressedBytes(*text).value_or(0));
        }
    }
    return total;
}

std::optional<VMPageCounts> LinuxMemoryStatistics::vmPageCounts() {
    auto values = meminfo();
    if (!values || pageSize_ == 0) return std::nullopt;
    const auto get = [&](const char* key) {
        auto it = values->find(key);
        return it == values->end() ? std::uint64_t{0} : it->second;
    };
    const auto pages = [&](std::uint64_t bytes) { return bytes / pageSize_; };
    VMPageCounts counts;
    counts.freeCount = pages(get("MemFree"));
    counts.activeCount = pages(get("Active"));
    counts.inactiveCount = pages(get("Inactive"));
    counts.wireCount = pages(saturatingAdd(saturatingAdd(get("Unevictable"), get("SUnreclaim")),
                                           saturatingAdd(get("KernelStack"), get("PageTables"))));
    const std::uint64_t zswap = get("Zswap");
    counts.compressorPageCount = pages(zswap > 0 ? zswap : zramCompressedBytes());
    return counts;
}

std::optional<std::uint64_t> LinuxMemoryStatistics::memorySize() {
    auto values = meminfo();
    if (!values) return std::nullopt;
    auto it = values->find("MemTotal");
    if (it == values->end()) return std::nullopt;
    return it->second;
}

std::optional<SwapUsage> LinuxMemoryStatistics::swapUsage() {
    auto values = meminfo();
    if (!values) return std::nullopt;
    auto total = values->find("SwapTotal");
    auto free = values->find("SwapFree");
    if (total == values->end() || free == values->end()) return std::nullopt;
    // A free figure above the total is a torn read; report nothing used rather than a wrapped number.
    return SwapUsage{total->second, total->second >= free->second ? total->second - free->second : 0};
}

} // namespace corvane
