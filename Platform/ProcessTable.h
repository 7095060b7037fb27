#pragma once
// The process list and per-process usage (proc_listpids, proc_name, proc_pid_rusage stand-in).

#include "Models/CorvaneTypes.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace corvane {

struct ProcessUsage {
    std::uint64_t physicalFootprintBytes = 0;
    std::uint64_t residentBytes = 0;
    std::uint64_t pageins = 0;
};

class ProcessTable {
public:
    virtual ~ProcessTable() = default;
    // All pids in listing order; none when the listing itself fails.
    virtual std::optional<std::vector<Pid>> listPids() = 0;
    // Name as raw bytes (may be invalid UTF-8); none when it cannot be read.
    virtual std::optional<std::string> processName(Pid pid) = 0;
    // Usage; none when the process cannot be inspected or has gone.
    virtual std::optional<ProcessUsage> processUsage(Pid pid) = 0;
};

} // namespace corvane
