/*
 * Wraps the real Linux process table behind the same interface and cuts what it enumerates down to
 * a fixed pid list. Lookups by a single pid go straight through.
 */
#pragma once
// The real process table narrowed to pids a test started, so nothing else on the machine is ever touched.

#include "Platform/linux/LinuxProcessTable.h"

#include <algorithm>
#include <vector>

namespace corvane::testing {

class OnlyTheseProcesses final : public ProcessTable {
public:
    explicit OnlyTheseProcesses(std::vector<Pid> pids) : pids_(std::move(pids)) {}
    std::optional<std::vector<Pid>> listPids() override {
        auto all = real_.listPids();
        if (!all) return all;
        std::erase_if(*all, [this](Pid pid) { return std::find(pids_.begin(), pids_.end(), pid) == pids_.end(); });
        return all;
    }
    std::optional<std::string> processName(Pid pid) override { return real_.processName(pid); }
    std::optional<ProcessUsage> processUsage(Pid pid) override { return real_.processUsage(pid); }
    std::shared_ptr<const ProcessSnapshot> snapshot() override {
        auto all = real_.snapshot();
        // Null still means the read failed; a good read with none of the pids alive gives an empty
        // snapshot instead.
        if (!all) return all;
        auto mine = std::make_shared<ProcessSnapshot>();
        for (const ProcessEntry& entry : *all) {
            if (std::find(pids_.begin(), pids_.end(), entry.pid) != pids_.end()) mine->push_back(entry);
        }
        return mine;
    }
    std::shared_ptr<const ProcessSnapshot> snapshotOf(const std::vector<Pid>& pids) override {
        // The filter runs before the read here, so the real table is never asked about a foreign
        // pid.
        std::vector<Pid> mine;
        for (Pid pid : pids) {
            if (std::find(pids_.begin(), pids_.end(), pid) != pids_.end()) mine.push_back(pid);
        }
        return real_.snapshotOf(mine);
    }

private:
    LinuxProcessTable real_;
    std::vector<Pid> pids_;
};

} // namespace corvane::testing
