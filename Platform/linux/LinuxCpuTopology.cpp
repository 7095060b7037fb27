/*
 * Works out which processors are online and which of them are efficiency cores. Both answers rest
 * on parseCpuList, whose sorted, duplicate-free result the later filtering relies on. An empty
 * result stands for unknown as well as for none.
 */
#include "Platform/linux/LinuxCpuTopology.h"

#include "Platform/linux/TextFiles.h"

#include <algorithm>
#include <string>

namespace corvane {

namespace {

constexpr int kMaxCpu = 1 << 16;

// The list of online processors must be sorted, because the lookup is a binary search.
std::vector<int> onlyOnline(std::vector<int> cpus, const std::vector<int>& online) {
    std::erase_if(cpus, [&](int cpu) { return !std::binary_search(online.begin(), online.end(), cpu); });
    return cpus;
}

} // namespace

std::vector<int> parseCpuList(std::string_view text) {
    std::vector<int> cpus;
    text = trim(text);
    while (!text.empty()) {
        const auto comma = text.find(',');
        std::string_view item = text.substr(0, comma);
        text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
        const auto dash = item.find('-');
        auto first = parseInt64(item.substr(0, dash));
        auto last = dash == std::string_view::npos ? first : parseInt64(item.substr(dash + 1));
        // One bad item empties the whole result: "0-2,5" gives 0, 1, 2, 5, but "0-2,5-4" gives
        // nothing. Checking the upper bound before the loop also limits how much a huge range can
        // allocate.
        if (!first || !last || *first < 0 || *last < *first || *last >= kMaxCpu) return {};
        for (auto cpu = *first; cpu <= *last; ++cpu) cpus.push_back(static_cast<int>(cpu));
    }
    std::sort(cpus.begin(), cpus.end());
    cpus.erase(std::unique(cpus.begin(), cpus.end()), cpus.end());
    return cpus;
}

std::vector<int> readOnlineCpus(const std::filesystem::path& sysRoot) {
    auto line = readFirstLine(sysRoot / "devices/system/cpu/online");
    return line ? parseCpuList(*line) : std::vector<int>{};
}

std::vector<int> readEfficiencyCpus(const std::filesystem::path& sysRoot) {
    const std::vector<int> online = readOnlineCpus(sysRoot);
    if (online.empty()) return {};

    if (auto atom = readFirstLine(sysRoot / "devices/cpu_atom/cpus")) {
        auto cpus = onlyOnline(parseCpuList(*atom), online);
        // A list that covers every online processor tells no cores apart, so the capacities are
        // tried instead.
        if (!cpus.empty() && cpus.size() < online.size()) return cpus;
    }

    std::vector<std::pair<int, std::int64_t>> capacities;
    for (int cpu : online) {
        auto line = readFirstLine(sysRoot / ("devices/system/cpu/cpu" + std::to_string(cpu)) / "cpu_capacity");
        auto capacity = line ? parseInt64(*line) : std::nullopt;
        if (!capacity) return {}; // a partial picture is no picture
        capacities.emplace_back(cpu, *capacity);
    }
    std::int64_t largest = 0;
    for (const auto& [cpu, capacity] : capacities) largest = std::max(largest, capacity);
    std::vector<int> efficiency;
    for (const auto& [cpu, capacity] : capacities) {
        // Capacities 1024, 1024, 446, 446 on processors 0 to 3 yield 2 and 3; equal capacities
        // yield an empty list.
        if (capacity < largest) efficiency.push_back(cpu);
    }
    return efficiency;
}

} // namespace corvane
