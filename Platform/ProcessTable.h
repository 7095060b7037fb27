#pragma once
// The process list and per-process usage (proc_listpids, proc_name, proc_pid_rusage stand-in).

#include "Models/CorvaneTypes.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace corvane {

struct ProcessUsage {
    std::uint64_t physicalFootprintBytes = 0;
    std::uint64_t residentBytes = 0;
    std::uint64_t pageins = 0;
};

// One listed process as a walk of the table found it.
struct ProcessEntry {
    Pid pid = 0;
    std::optional<std::string> name;   // raw bytes; none when it could not be read
    std::optional<ProcessUsage> usage; // none when the process could not be inspected
    // The walk read only a bound: the footprint is at most usage's physicalFootprintBytes (the resident
    // size, while nothing is swapped out). processUsage gives the exact figures.
    bool footprintIsBound = false;
};

// Every listed process, in listing order.
using ProcessSnapshot = std::vector<ProcessEntry>;

class ProcessTable {
public:
    virtual ~ProcessTable() = default;
    // All pids in listing order; none when the listing itself fails.
    virtual std::optional<std::vector<Pid>> listPids() = 0;
    // Name as raw bytes (may be invalid UTF-8); none when it cannot be read.
    virtual std::optional<std::string> processName(Pid pid) = 0;
    // Usage; none when the process cannot be inspected or has gone.
    virtual std::optional<ProcessUsage> processUsage(Pid pid) = 0;

    // Every listed process with its name and usage, from one walk; null when the listing fails.
    virtual std::shared_ptr<const ProcessSnapshot> snapshot() {
        auto pids = listPids();
        if (!pids) return nullptr;
        return snapshotOf(*pids);
    }
    // The same entries for the given pids only, in their order (a process gone has no usage): a list
    // renewed often reads again only the processes that may be on it.
    virtual std::shared_ptr<const ProcessSnapshot> snapshotOf(const std::vector<Pid>& pids) {
        auto taken = std::make_shared<ProcessSnapshot>();
        taken->reserve(pids.size());
        for (Pid pid : pids) taken->push_back({pid, processName(pid), processUsage(pid)});
        return taken;
    }
};

// The exact usage of an entry: its own when exact, else read again; none when it cannot be read.
inline std::optional<ProcessUsage> exactUsage(ProcessTable& table, const ProcessEntry& entry) {
    if (!entry.footprintIsBound) return entry.usage;
    return table.processUsage(entry.pid);
}

} // namespace corvane
