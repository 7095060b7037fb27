/*
 * Puts a short-lived snapshot in front of another process table. Single queries and snapshots of
 * chosen pids go straight to that table, while full snapshots share one result under a mutex.
 */
#include "Platform/ProcessSnapshotCache.h"

namespace corvane {

ProcessSnapshotCache::ProcessSnapshotCache(std::shared_ptr<ProcessTable> table, std::shared_ptr<Clock> clock,
                                           std::chrono::milliseconds maxAge)
    : table_(std::move(table)), clock_(clock ? std::move(clock) : std::make_shared<SystemClock>()), maxAge_(maxAge) {}

std::optional<std::vector<Pid>> ProcessSnapshotCache::listPids() { return table_ ? table_->listPids() : std::nullopt; }

std::optional<std::string> ProcessSnapshotCache::processName(Pid pid) {
    return table_ ? table_->processName(pid) : std::nullopt;
}

std::optional<ProcessUsage> ProcessSnapshotCache::processUsage(Pid pid) {
    return table_ ? table_->processUsage(pid) : std::nullopt;
}

std::shared_ptr<const ProcessSnapshot> ProcessSnapshotCache::snapshotOf(const std::vector<Pid>& pids) {
    // Without a table the base version still returns one entry per pid, with neither name nor
    // usage.
    return table_ ? table_->snapshotOf(pids) : ProcessTable::snapshotOf(pids);
}

std::shared_ptr<const ProcessSnapshot> ProcessSnapshotCache::snapshot() {
    if (!table_) return nullptr;
    // Held through the walk, so callers arriving meanwhile wait and can reuse its result.
    std::lock_guard lock(mutex_);
    // Read before the walk, so the walk's own duration counts towards the snapshot's age.
    const TimePoint now = clock_->now();
    // A clock set back counts as stale, so a snapshot is never kept longer than asked.
    if (last_ && now >= takenAt_ && now - takenAt_ <= maxAge_) return last_;
    auto taken = table_->snapshot();
    if (taken) {
        last_ = taken;
        takenAt_ = now;
    }
    return taken;
}

} // namespace corvane
