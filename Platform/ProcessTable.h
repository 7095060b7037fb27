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
    std::optional<ProcessUsage> usage; // none when the process could not be inspected; pageins not read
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

    // Every listed process with its name and usage, from one walk; null when the listing fails. Callers
    // that need page-ins ask processPageins for the few processes they keep.
    virtual std::shared_ptr<const ProcessSnapshot> snapshot() {
        auto pids = listPids();
        if (!pids) return nullptr;
        auto taken = std::make_shared<ProcessSnapshot>();
        taken->reserve(pids->size());
        for (Pid pid : *pids) taken->push_back({pid, processName(pid), processUsage(pid)});
        return taken;
    }
    virtual std::optional<std::uint64_t> processPageins(Pid pid) {
        auto usage = processUsage(pid);
        if (!usage) return std::nullopt;
        return usage->pageins;
    }
};

} // namespace corvane
