/*
 * Gives one arbitrary text to both tick parsers, which must agree: either neither finds a
 * processor or both find the same number, and no CPU number is negative.
 */
#include "Platform/linux/LinuxCpuTicks.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto numbered = corvane::parseProcStatByCpu(text);
    const auto plain = corvane::parseProcStat(text);
    if (numbered.empty() != !plain) __builtin_trap();
    if (plain && plain->size() != numbered.size()) __builtin_trap();
    for (const auto& entry : numbered) {
        if (entry.first < 0) __builtin_trap();
    }
    return 0;
}
