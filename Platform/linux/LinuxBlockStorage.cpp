/*
 * Builds one registry entry per disk from sysfs, carrying the bytes written where the disk's stat
 * line yields a figure. listPhysicalDisks picks the names, and readBlockStorageDrivers reads their
 * stat files through a map the caller owns, so a caller that polls can keep the files between
 * calls. The overload without a map lists the disks itself and drops its files on return.
 */
#include "Platform/linux/LinuxBlockStorage.h"

#include "Platform/RegistryKeys.h"
#include "Platform/linux/LinuxRegistry.h"
#include "Platform/linux/SysfsValues.h"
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
            // The cap is 18014398509481983 sectors; one more would make exactly 2^63 bytes, which
            // the signed cast in readBlockStorageDrivers could not represent.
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

std::vector<std::string> listPhysicalDisks(const std::filesystem::path& sysRoot) {
    const auto block = sysRoot / "block";
    std::vector<std::string> disks;
    for (std::string& name : sortedEntryNames(block)) {
        if (!isPhysicalDiskName(name)) continue;
        std::error_code exists;
        // Virtual devices whose names pass the prefix test usually lack this link to a parent
        // device. A failed check counts as absent.
        if (!std::filesystem::exists(block / name / "device", exists)) continue;
        disks.push_back(std::move(name));
    }
    return disks;
}

std::vector<RegistryEntry> readBlockStorageDrivers(const std::filesystem::path& sysRoot,
                                                   const std::vector<std::string>& disks,
                                                   std::map<std::string, std::unique_ptr<KeptOpenFile>>& statFiles) {
    // Dropping files of unlisted disks first keeps the map from growing and from holding on to a
    // removed disk.
    std::erase_if(statFiles,
                  [&](const auto& kept) { return std::find(disks.begin(), disks.end(), kept.first) == disks.end(); });
    const auto block = sysRoot / "block";
    std::vector<RegistryEntry> entries;
    entries.reserve(disks.size());
    for (const auto& disk : disks) {
        RegistryEntry entry;
        entry.name = disk;
        // A disk seen for the first time gets a null pointer here, filled on the next line.
        auto& file = statFiles[disk];
        if (!file) file = std::make_unique<KeptOpenFile>(block / disk / "stat");
        // The parser stops at the first line's end.
        const auto stat = file->read();
        const auto written = stat ? parseBlockStatBytesWritten(*stat) : std::nullopt;
        // Without a figure the entry stays, its properties unset, so unknown differs from zero
        // bytes.
        if (written) {
            PropertyDictionary statistics;
            statistics.emplace(registry::kBytesWritten, static_cast<std::int64_t>(*written));
            entry.properties.emplace();
            entry.properties->emplace(registry::kStatistics, std::move(statistics));
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

std::vector<RegistryEntry> readBlockStorageDrivers(const std::filesystem::path& sysRoot) {
    std::map<std::string, std::unique_ptr<KeptOpenFile>> statFiles;
    return readBlockStorageDrivers(sysRoot, listPhysicalDisks(sysRoot), statFiles);
}

} // namespace corvane
