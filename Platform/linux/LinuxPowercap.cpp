/*
 * Turns the energy counters of the powercap zones, which wrap around, into growing millijoule
 * totals per channel. The constructor scans the zone folders once and keeps those whose name maps
 * to a channel. readCounters rereads each kept zone, adds the step since its previous reading to
 * that zone's running total, and sums the totals by channel. Totals start at zero with the first
 * successful reading, so use shows only as the difference between two calls.
 */
#include "Platform/linux/LinuxPowercap.h"

#include "Platform/linux/SysfsValues.h"
#include "Platform/linux/TextFiles.h"

#include <algorithm>
#include <limits>

namespace corvane {

std::string powercapChannelName(const std::string& zoneName) {
    if (zoneName == "core") return "PCPU";
    if (zoneName == "uncore") return "GPU";
    if (zoneName == "dram") return "DRAM";
    return {};
}

LinuxPowercap::LinuxPowercap(const std::filesystem::path& sysRoot) {
    const auto base = sysRoot / "class" / "powercap";
    for (const std::string& dirName : sortedEntryNames(base)) {
        // The MMIO interface repeats the package zone of the MSR one.
        if (dirName.starts_with("intel-rapl-mmio")) continue;
        const auto dir = base / dirName;
        auto name = readFirstLine(dir / "name");
        if (!name) continue;
        std::string channel = powercapChannelName(std::string(trim(*name)));
        if (channel.empty()) continue;
        Zone zone;
        zone.energyFile = dir / "energy_uj";
        zone.channel = std::move(channel);
        // A missing or unparsable range stays 0, and readCounters then takes a backward step for a
        // reset.
        if (auto range = readFirstLine(dir / "max_energy_range_uj")) zone.maxRange = parseUInt64(*range).value_or(0);
        zones_.push_back(std::move(zone));
    }
}

std::map<std::string, std::uint64_t> LinuxPowercap::readCounters() {
    std::lock_guard lock(mutex_);
    std::map<std::string, std::uint64_t> counters;
    for (auto& zone : zones_) {
        auto text = readFirstLine(zone.energyFile);
        auto raw = text ? parseUInt64(*text) : std::nullopt;
        // The zone's state stays untouched, so the next good reading covers the gap in one step.
        if (!raw) continue;
        if (zone.seen) {
            std::uint64_t step = 0;
            if (*raw >= zone.lastRaw) {
                step = *raw - zone.lastRaw;
            } else if (zone.maxRange > zone.lastRaw) {
                // With a range of 1000, a last value of 990 and a new one of 15, the step is 1000
                // - 990 + 15 = 25.
                step = zone.maxRange - zone.lastRaw + *raw; // wrapped past the range
            }                                               // otherwise a reset we cannot measure across: count nothing
            zone.unwrapped += step;
        }
        zone.seen = true;
        zone.lastRaw = *raw;
        auto& sum = counters[zone.channel];
        const std::uint64_t millijoules = zone.unwrapped / 1000;
        // An addition that would overflow is skipped, leaving the sum as it was instead of
        // wrapping to a small number.
        sum = millijoules > std::numeric_limits<std::uint64_t>::max() - sum ? sum : sum + millijoules;
    }
    return counters;
}

} // namespace corvane
