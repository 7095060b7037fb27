#pragma once
// Per-processor cumulative tick counters (host_processor_info PROCESSOR_CPU_LOAD_INFO stand-in).

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace corvane {

struct ProcessorTicks {
    std::uint64_t user = 0;
    std::uint64_t system = 0;
    std::uint64_t idle = 0;
    std::uint64_t nice = 0;
};

class CpuTickSource {
public:
    virtual ~CpuTickSource() = default;
    // One record per processor in processor order; none when the call fails.
    virtual std::optional<std::vector<ProcessorTicks>> processorTicks() = 0;
};

} // namespace corvane
