/*
 * Parses arbitrary text as a CPU list and traps unless the result is ascending, free of duplicates
 * and non-negative.
 */
#include "Platform/linux/LinuxCpuTopology.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto cpus = corvane::parseCpuList(text);
    if (!std::is_sorted(cpus.begin(), cpus.end())) __builtin_trap();
    if (std::adjacent_find(cpus.begin(), cpus.end()) != cpus.end()) __builtin_trap();
    // The list is known to be sorted here, so its front is the smallest.
    if (!cpus.empty() && cpus.front() < 0) __builtin_trap();
    return 0;
}
