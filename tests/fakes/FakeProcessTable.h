#pragma once

#include "Platform/ProcessTable.h"

#include <map>

namespace corvane::testing {

class FakeProcessTable final : public ProcessTable {
public:
    std::optional<std::vector<Pid>> pids = std::vector<Pid>{};
    std::map<Pid, std::string> names;   // absent: the name cannot be read
    std::map<Pid, ProcessUsage> usages; // absent: the process cannot be inspected
    // Present: the walk reports only this bound of the footprint, as the real table does without swap.
    std::map<Pid, std::uint64_t> footprintBounds;
    int snapshots = 0;
    std::vector<Pid> usageReads; // pids whose usage was asked for on its own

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
        usageReads.push_back(pid);
        return usageOf(pid);
    }
    std::shared_ptr<const ProcessSnapshot> snapshot() override {
        ++snapshots;
        if (!pids) return nullptr;
        return entriesOf(*pids);
    }
    std::vector<std::vector<Pid>> partialWalks; // the pids of each snapshotOf, in order
    std::shared_ptr<const ProcessSnapshot> snapshotOf(const std::vector<Pid>& asked) override {
        partialWalks.push_back(asked);
        return entriesOf(asked);
    }

private:
    std::shared_ptr<const ProcessSnapshot> entriesOf(const std::vector<Pid>& listed) const {
        auto taken = std::make_shared<ProcessSnapshot>();
        for (Pid pid : listed) {
            auto name = names.find(pid);
            ProcessEntry entry{pid, name == names.end() ? std::nullopt : std::optional(name->second), usageOf(pid)};
            if (auto bound = footprintBounds.find(pid); bound != footprintBounds.end()) {
                entry.usage = ProcessUsage{bound->second, bound->second, 0};
                entry.footprintIsBound = true;
            }
            taken->push_back(std::move(entry));
        }
        return taken;
    }

    std::optional<ProcessUsage> usageOf(Pid pid) const {
        auto it = usages.find(pid);
        if (it == usages.end()) return std::nullopt;
        return it->second;
    }
};

} // namespace corvane::testing
