/*
 * Turns the per-processor lines of /proc/stat into tick counts. parseProcStatByCpu does the
 * parsing and keeps the processor numbers, parseProcStat drops them, and LinuxCpuTicks feeds it
 * text from a shared, kept-open file.
 */
#include "Platform/linux/LinuxCpuTicks.h"

#include "Platform/linux/TextFiles.h"

#include <array>

namespace corvane {

std::vector<std::pair<int, ProcessorTicks>> parseProcStatByCpu(std::string_view text) {
    std::vector<std::pair<int, ProcessorTicks>> ticks;
    forEachLine(text, [&](std::string_view line) {
        // "cpuN ..." lines only; the aggregate "cpu " line is skipped.
        if (line.size() < 4 || line.substr(0, 3) != "cpu" || line[3] < '0' || line[3] > '9') return;
        const auto nameEnd = line.find(' ');
        const auto number = parseInt64(line.substr(3, nameEnd == std::string_view::npos ? 0 : nameEnd - 3));
        // The bound of 1048576 keeps the later cast to int in range.
        if (!number || *number > 1 << 20) return;
        std::array<std::uint64_t, 7> fields{}; // user nice system idle iowait irq softirq
        std::size_t count = 0;
        std::size_t p = line.find(' ');
        bool valid = p != std::string_view::npos;
        while (valid && count < fields.size() && p < line.size()) {
            while (p < line.size() && line[p] == ' ') ++p;
            if (p >= line.size()) break;
            auto e = line.find(' ', p);
            if (e == std::string_view::npos) e = line.size();
            auto value = parseUInt64(line.substr(p, e - p));
            // One unreadable field discards this processor's line; the other lines are still
            // parsed.
            if (!value) {
                valid = false;
                break;
            }
            fields[count++] = *value;
            p = e;
        }
        // The fields up to idle are required. Later ones may be absent and then count as the zeros
        // they were initialized to.
        if (!valid || count < 4) return;
        ProcessorTicks t;
        t.user = fields[0];
        t.nice = fields[1];
        // For "cpu2 5 0 3 90 2 1 1" this gives system 3 + 1 + 1 = 5 and idle 90 + 2 = 92.
        t.system = fields[2] + fields[5] + fields[6];
        t.idle = fields[3] + fields[4];
        ticks.emplace_back(static_cast<int>(*number), t);
    });
    return ticks;
}

std::optional<std::vector<ProcessorTicks>> parseProcStat(std::string_view text) {
    auto numbered = parseProcStatByCpu(text);
    // No usable line means a failed reading, not a machine with zero processors.
    if (numbered.empty()) return std::nullopt;
    std::vector<ProcessorTicks> ticks;
    ticks.reserve(numbered.size());
    for (const auto& entry : numbered) ticks.push_back(entry.second);
    return ticks;
}

LinuxCpuTicks::LinuxCpuTicks(const std::filesystem::path& procRoot)
    : stat_(KeptOpenFile::shared(procRoot / "stat", kProcStatMaxBytes)) {}

std::optional<std::vector<ProcessorTicks>> LinuxCpuTicks::processorTicks() {
    auto text = stat_->readRecent(kSharedReadAge);
    if (!text) return std::nullopt;
    return parseProcStat(*text);
}

} // namespace corvane
