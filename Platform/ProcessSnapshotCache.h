#pragma once
// One walk of the process table shared by the scans of one refresh or one status run: a snapshot taken
// within the last moments is handed out again instead of walking the table once per caller.

#include "Platform/Clock.h"
#include "Platform/ProcessTable.h"

#include <chrono>
#include <memory>
#include <mutex>

namespace corvane {

class ProcessSnapshotCache final : public ProcessTable {
public:
    static constexpr std::chrono::milliseconds kDefaultMaxAge{250};

    ProcessSnapshotCache(std::shared_ptr<ProcessTable> table, std::shared_ptr<Clock> clock,
                         std::chrono::milliseconds maxAge = kDefaultMaxAge);

    std::optional<std::vector<Pid>> listPids() override;
    std::optional<std::string> processName(Pid pid) override;
    std::optional<ProcessUsage> processUsage(Pid pid) override;
    // The last snapshot while it is at most maxAge old by the clock, else a new walk. A failed walk is
    // not kept.
    std::shared_ptr<const ProcessSnapshot> snapshot() override;
    // Always read afresh: a few pids, asked for because they may have changed.
    std::shared_ptr<const ProcessSnapshot> snapshotOf(const std::vector<Pid>& pids) override;

private:
    std::shared_ptr<ProcessTable> table_;
    std::shared_ptr<Clock> clock_;
    std::chrono::milliseconds maxAge_;
    std::mutex mutex_;
    std::shared_ptr<const ProcessSnapshot> last_;
    TimePoint takenAt_{};
};

} // namespace corvane
