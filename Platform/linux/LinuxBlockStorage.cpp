#include "Platform/linux/LinuxBlockStorage.h"

#include "Platform/linux/LinuxRegistry.h"
#include "Platform/linux/TextFiles.h"

#include <algorithm>
#include <limits>

namespace corvane {

std::optional<std::uint64_t> parseBlockStatBytesWritten(std::string_view stat) {
    constexpr int kSectorsWrittenField = 7;
    std::size_t pos = 0;
    for (int field = 1; field <= kSectorsWrittenField; ++field) {
        while (pos < stat.size() && (stat[pos] == ' ' || stat[pos] == '\t')) ++pos;
        if (pos >= stat.size() || stat[pos] == '\n') return std::nullopt;
        auto end = stat.find_first_of(" \t\n", pos);
        if (end == std::string_view::npos) end = stat.size();
        auto value = parseUInt64(stat.substr(pos, end - pos));
        if (!value) return std::nullopt;
        if (field == kSectorsWrittenField) {
            constexpr auto kLimit = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) / 512;
            if (*value > kLimit) return std::nullopt;
            return *value * 512;
        }
        pos = end;
    }
    return std::nullopt;
}

bool isPhysicalDiskName(std::string_view name) {
    for (std::string_view prefix : {"loop", "ram", "zram", "dm-", "md"}) {
        if (name.starts_with(prefix)) return false;
    }
    return !name.empty();
}

std::vector<RegistryEntry> readBlockStorageDrivers(const std::filesystem::path& sysRoot) {
    std::vector<RegistryEntry> entries;
    std::error_code ec;
    std::vector<std::string> disks;
    for (std::filesystem::directory_iterator it(sysRoot / "block", ec), end; !ec && it != end; it.increment(ec)) {
        disks.push_back(it->path().filename().string());
    }
    std::sort(disks.begin(), disks.end());
    for (const auto& disk : disks) {
        if (!isPhysicalDiskName(disk)) continue;
        const auto dir = sysRoot / "block" / disk;
        std::error_code exists;
        if (!std::filesystem::exists(dir / "device", exists)) continue;
        RegistryEntry entry;
        entry.name = disk;
        auto stat = readFirstLine(dir / "stat");
        auto written = stat ? parseBlockStatBytesWritten(*stat) : std::nullopt;
        if (written) {
            entry.properties = PropertyDictionary{
                {"Statistics", PropertyDictionary{{"Bytes (Write)", static_cast<std::int64_t>(*written)}}}};
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

} // namespace corvane
