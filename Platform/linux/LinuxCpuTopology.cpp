#include "Platform/linux/LinuxCpuTopology.h"

#include "Platform/linux/TextFiles.h"

#include <algorithm>
#include <map>

namespace corvane {

namespace {
constexpr std::int64_t kMaxCpu = 1 << 16;
} // namespace

std::optional<std::vector<int>> parseCpuList(std::string_view text) {
    text = trim(text);
    std::vector<int> cpus;
    if (text.empty()) return cpus;
    std::size_t pos = 0;
    while (pos <= text.size()) {
        auto end = text.find(',', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view item = text.substr(pos, end - pos);
        const auto dash = item.find('-');
        auto first = parseInt64(item.substr(0, dash));
        auto last = dash == std::string_view::npos ? first : parseInt64(item.substr(dash + 1));
        if (!first || !last || *first < 0 || *last < *first || *last >= kMaxCpu) return std::nullopt;
        if (cpus.size() + static_cast<std::size_t>(*last - *first) >= static_cast<std::size_t>(kMaxCpu)) {
            return std::nullopt;
        }
        for (auto cpu = *first; cpu <= *last; ++cpu) cpus.push_back(static_cast<int>(cpu));
        pos = end + 1;
    }
    std::sort(cpus.begin(), cpus.end());
    cpus.erase(std::unique(cpus.begin(), cpus.end()), cpus.end());
    return cpus;
}

std::set<int> readEfficiencyCores(const std::filesystem::path& sysRoot, const std::vector<int>& cpus) {
    std::set<int> efficiency;
    if (auto atom = readFirstLine(sysRoot / "devices" / "cpu_atom" / "cpus")) {
        if (auto list = parseCpuList(*atom)) {
            for (int cpu : *list) {
                if (std::find(cpus.begin(), cpus.end(), cpu) != cpus.end()) efficiency.insert(cpu);
            }
            return efficiency;
        }
    }
    std::map<int, std::int64_t> capacities;
    std::int64_t largest = 0;
    for (int cpu : cpus) {
        auto text = readFirstLine(sysRoot / "devices" / "system" / "cpu" / ("cpu" + std::to_string(cpu)) /
                                  "cpu_capacity");
        auto capacity = text ? parseInt64(*text) : std::nullopt;
        if (!capacity || *capacity <= 0) continue;
        capacities[cpu] = *capacity;
        largest = std::max(largest, *capacity);
    }
    for (const auto& [cpu, capacity] : capacities) {
        if (capacity < largest) efficiency.insert(cpu);
    }
    return efficiency;
}

} // namespace corvane
