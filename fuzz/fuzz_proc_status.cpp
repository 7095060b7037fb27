/*
 * Feeds one text to four per-process parsers and traps when a result breaks a rule: status sizes
 * are multiples of 1024, both major fault counts agree, a name is shorter than its text, and a
 * statm footprint stays within resident memory.
 */
#include "Platform/linux/LinuxProcessTable.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto usage = corvane::parseProcStatusUsage(text);
    if (usage.physicalFootprintBytes % 1024 != 0 || usage.residentBytes % 1024 != 0) __builtin_trap();
    const auto faults = corvane::parseMajorFaults(text);
    if (auto stat = corvane::parseProcessStat(text)) {
        // Both read field 12 of the same text.
        if (stat->majorFaults != faults || stat->name.size() >= size) __builtin_trap();
    }
    if (auto statm = corvane::parseProcStatmUsage(text, 4096)) {
        if (statm->physicalFootprintBytes > statm->residentBytes) __builtin_trap();
    }
    return 0;
}
