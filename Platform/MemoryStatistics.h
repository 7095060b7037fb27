#pragma once
// Machine-wide memory figures (host_page_size, host_statistics64, hw.memsize, vm.swapusage stand-in).
// Each query fails on its own; a failed one leaves its figures at 0 for the caller.

#include <cstdint>
#include <optional>

namespace corvane {

struct VMPageCounts {
    std::uint64_t freeCount = 0;
    std::uint64_t activeCount = 0;
    std::uint64_t inactiveCount = 0;
    std::uint64_t wireCount = 0;
    std::uint64_t compressorPageCount = 0;
};

struct SwapUsage {
    std::uint64_t totalBytes = 0;
    std::uint64_t usedBytes = 0;
};

// Every figure of one sampling; each stays none when its own query fails.
struct MemorySnapshot {
    std::optional<std::uint64_t> pageSize;
    std::optional<VMPageCounts> pageCounts;
    std::optional<SwapUsage> swap;
    std::optional<std::uint64_t> memorySize;
};

class MemoryStatistics {
public:
    virtual ~MemoryStatistics() = default;
    virtual std::optional<std::uint64_t> pageSize() = 0;
    // Page counts in units of pageSize().
    virtual std::optional<VMPageCounts> vmPageCounts() = 0;
    virtual std::optional<std::uint64_t> memorySize() = 0;
    virtual std::optional<SwapUsage> swapUsage() = 0;
    // All four figures, asked as page size, page counts, swap, memory size; a source that serves several
    // of them from one read may answer them all from a single read.
    virtual MemorySnapshot snapshot() { return {pageSize(), vmPageCounts(), swapUsage(), memorySize()}; }
};

} // namespace corvane
