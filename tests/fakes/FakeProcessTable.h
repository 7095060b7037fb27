#pragma once

#include "Platform/ProcessTable.h"

#include <map>

namespace corvane::testing {

class FakeProcessTable final : public ProcessTable {
public:
    std::optional<std::vector<Pid>> pids = std::vector<Pid>{};
    std::map<Pid, std::string> names;       // absent: the name cannot be read
    std::map<Pid, ProcessUsage> usages;     // absent: the process cannot be inspected

    // A readable process with a name and a footprint.
    void add(Pid pid, std::string name, std::uint64_t footprintBytes, std::uint64_t residentBytes = 0,
             std::uint64_t pageins = 0) {
        if (!pids) pids.emplace();
        pids->push_back(pid);
        names[pid] = std::move(name);
        usages[pid] = {footprintBytes, residentBytes, pageins};
    }

    std::optional<std::vector<Pid>> listPids() override { return pids; }
    std::optional<std::string> processName(Pid pid) override {
        auto it = names.find(pid);
        if (it == names.end()) return std::nullopt;
        return it->second;
    }
    std::optional<ProcessUsage> processUsage(Pid pid) override {
        auto it = usages.find(pid);
        if (it == usages.end()) return std::nullopt;
        return it->second;
    }
};

} // namespace corvane::testing
