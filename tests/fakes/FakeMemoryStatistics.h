/*
 * Answers each memory query from a public field as it stands at the call, so a test changes the
 * next reading by assigning the field.
 */
#pragma once

#include "Platform/MemoryStatistics.h"

namespace corvane::testing {

// Each figure answered as set; none makes that query fail.
class FakeMemoryStatistics final : public MemoryStatistics {
public:
    std::optional<std::uint64_t> page = 16384;
    std::optional<VMPageCounts> counts = VMPageCounts{};
    // Zero is still an answer; only an empty optional counts as failure.
    std::optional<std::uint64_t> memsize = 0;
    std::optional<SwapUsage> swap = SwapUsage{};

    std::optional<std::uint64_t> pageSize() override { return page; }
    std::optional<VMPageCounts> vmPageCounts() override { return counts; }
    std::optional<std::uint64_t> memorySize() override { return memsize; }
    std::optional<SwapUsage> swapUsage() override { return swap; }
};

} // namespace corvane::testing
