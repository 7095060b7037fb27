#pragma once
// Energy counters of the powercap (RAPL) zones, as monotonic millijoule counters per channel name.

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace corvane {

class LinuxPowercap {
public:
    explicit LinuxPowercap(const std::filesystem::path& sysRoot);

    // Channel name ("PCPU", "GPU", "DRAM") → cumulative millijoules, summed over the zones of that kind.
    // Zones whose counter cannot be read (root-only on current kernels) are absent.
    std::map<std::string, std::uint64_t> readCounters();

private:
    struct Zone {
        std::filesystem::path energyFile;
        std::string channel;
        std::uint64_t maxRange = 0; // max_energy_range_uj; 0 when unknown
        bool seen = false;
        std::uint64_t lastRaw = 0;   // last energy_uj read
        std::uint64_t unwrapped = 0; // microjoules since the first read, only moving forward
    };

    std::mutex mutex_;
    std::vector<Zone> zones_;
};

// Channel for a zone's "name" file, or empty when the zone is not reported (package and psys would double count).
std::string powercapChannelName(const std::string& zoneName);

} // namespace corvane
