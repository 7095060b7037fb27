/*
 * Turns platform readings into memory, process, leak and disk-write figures. Process lists come in
 * two kinds: a full walk reads each listed process, adds to the growth histories and notes which
 * pids are small, while a lighter renewal skips those pids and adds no history. Both end in
 * footprints, which filters, sorts and cuts the records. The leak check reads only the histories,
 * so it needs several full walks before it can find anything. Histories, pid sets and the disk
 * baseline are shared under lock_.
 */
#include "Subsystems/MemoryNANDMonitor.h"

#include "Models/Utf8Text.h"
#include "Platform/RegistryKeys.h"
#include "Subsystems/ThreadScheduler.h"

#include <algorithm>
#include <limits>
#include <set>
#include <unordered_set>

namespace corvane {

namespace {

constexpr std::uint64_t kFootprintThreshold = 10485760; // 10 MiB; exactly this much is not listed
constexpr std::size_t kHistoryLength = 10;
constexpr double kBytesPerMiB = 1048576.0;

// Stops at the largest 64-bit value instead of wrapping round to a small one. Dividing tests for
// the overflow before it happens; a page size of 0 skips the division and gives 0 bytes.
std::uint64_t product(std::uint64_t count, std::uint64_t pageSize) {
    if (pageSize != 0 && count > std::numeric_limits<std::uint64_t>::max() / pageSize) {
        return std::numeric_limits<std::uint64_t>::max();
    }
    return count * pageSize;
}

} // namespace

MemoryNANDMonitorEngine::MemoryNANDMonitorEngine(std::shared_ptr<MemoryStatistics> memory,
                                                 std::shared_ptr<ProcessTable> processes,
                                                 std::shared_ptr<Registry> registry,
                                                 std::shared_ptr<PageCachePurge> purge, std::shared_ptr<Clock> clock,
                                                 ThreadSchedulerEngine& scheduler)
    : memory_(std::move(memory)), processes_(std::move(processes)), registry_(std::move(registry)),
      purge_(std::move(purge)), clock_(clock ? std::move(clock) : std::make_shared<SystemClock>()),
      scheduler_(scheduler) {
    sampleNANDWear();
}

SystemMemoryTelemetry MemoryNANDMonitorEngine::sampleSystemMemory() {
    SystemMemoryTelemetry telemetry;
    if (!memory_) return telemetry;
    const MemorySnapshot snapshot = memory_->snapshot();
    // Each reading is optional by itself and falls back to zeros: without a page size the five
    // page-based figures are 0, while total memory and swap still show.
    const std::uint64_t pageSize = snapshot.pageSize.value_or(0);
    const VMPageCounts counts = snapshot.pageCounts.value_or(VMPageCounts{});
    const SwapUsage swap = snapshot.swap.value_or(SwapUsage{});
    telemetry.totalRAMBytes = snapshot.memorySize.value_or(0);
    telemetry.activeBytes = product(counts.activeCount, pageSize);
    telemetry.inactiveBytes = product(counts.inactiveCount, pageSize);
    telemetry.wiredBytes = product(counts.wireCount, pageSize);
    telemetry.compressedBytes = product(counts.compressorPageCount, pageSize);
    telemetry.freeBytes = product(counts.freeCount, pageSize);
    telemetry.swapTotalBytes = swap.totalBytes;
    telemetry.swapUsedBytes = swap.usedBytes;
    return telemetry;
}

std::vector<ProcessFootprint> MemoryNANDMonitorEngine::sampleProcessFootprints(std::int64_t limit) {
    std::lock_guard guard(lock_);
    if (!processes_) return {};
    // The same walk may serve the VM scan of this refresh.
    const auto listed = processes_->snapshot();
    if (!listed) return {};
    // Small and listed at the walk before too: a process that just started may still be filling its memory.
    smallAtLastWalk_.clear();
    std::vector<Pid> present;
    present.reserve(listed->size());
    for (const ProcessEntry& entry : *listed) {
        present.push_back(entry.pid);
        // Missing usage counts as small. A pid first seen at one walk can enter the skip set at
        // the next at the earliest, so after the very first walk the set is empty and a renewal
        // reads every process.
        const bool small = !entry.usage || entry.usage->physicalFootprintBytes <= kFootprintThreshold;
        if (small && listedAtLastWalk_.count(entry.pid) != 0) smallAtLastWalk_.insert(entry.pid);
    }
    // Must follow the loop, which compares with the walk before; replaced earlier, the listing
    // would be compared with itself and each small pid skipped at once.
    listedAtLastWalk_ = std::unordered_set<Pid>(present.begin(), present.end());
    return footprints(*listed, present, limit, true);
}

std::vector<ProcessFootprint> MemoryNANDMonitorEngine::currentProcessFootprints(std::int64_t limit) {
    std::lock_guard guard(lock_);
    if (!processes_) return {};
    const auto pids = processes_->listPids();
    if (!pids) return {};
    // Between full walks only processes that may be on the list are read again: most of a busy machine's
    // thousand processes are small and stay so, and reading each costs more than the rest of a renewal.
    // A long-running one that grows past the threshold is found by the next full walk.
    const std::unordered_set<Pid> listedNow(pids->begin(), pids->end());
    // Pids that have ended leave the skip set, or a new process given the same number would go
    // unread until the next full walk.
    std::erase_if(smallAtLastWalk_, [&](Pid pid) { return listedNow.count(pid) == 0; });
    std::vector<Pid> wanted;
    for (Pid pid : *pids) {
        if (smallAtLastWalk_.count(pid) == 0) wanted.push_back(pid);
    }
    const auto listed = processes_->snapshotOf(wanted);
    if (!listed) return {};
    // Passes the whole pid list, not wanted: footprints drops the history of a pid missing from
    // it, and skipped processes are still listed.
    return footprints(*listed, *pids, limit, false);
}

// Expects lock_ to be held, as both callers do, and must not take it again. The footprint from the
// walk is only a first filter; the exact reading decides and is the value reported and recorded.
std::vector<ProcessFootprint> MemoryNANDMonitorEngine::footprints(const ProcessSnapshot& listed,
                                                                  const std::vector<Pid>& present, std::int64_t limit,
                                                                  bool recordHistory) {
    std::vector<ProcessFootprint> records;
    for (const ProcessEntry& entry : listed) {
        const Pid pid = entry.pid;
        if (pid <= 0) continue;
        if (!entry.usage || entry.usage->physicalFootprintBytes <= kFootprintThreshold) continue;
        // Only the few processes whose bound passes the threshold are read again.
        const auto usage = exactUsage(*processes_, entry);
        if (!usage || usage->physicalFootprintBytes <= kFootprintThreshold) continue;
        ProcessFootprint record;
        record.pid = pid;
        // The bytes up to the first zero, as UTF-8 with invalid sequences replaced.
        std::string name = entry.name ? makeValidUtf8(*entry.name) : std::string();
        record.name = name.empty() ? "pid_" + std::to_string(pid) : std::move(name);
        record.physicalFootprintBytes = usage->physicalFootprintBytes;
        record.residentBytes = usage->residentBytes;
        record.pageins = usage->pageins;
        record.isBackgroundQoS = scheduler_.isPinnedToECores(pid);
        record.isSuspended = scheduler_.isProcessSuspended(pid);
        record.pwmDutyCycle = scheduler_.getPWMDutyCycle(pid);
        // Histories grow before the list is cut to the limit, so a process too far down to be
        // shown is still watched for leaks.
        if (recordHistory) {
            auto& history = historicalFootprints_[pid];
            history.push_back(static_cast<double>(usage->physicalFootprintBytes) / kBytesPerMiB);
            // The eleventh sample pushes out the oldest, so growth is measured across at most nine
            // steps.
            if (history.size() > kHistoryLength) history.erase(history.begin());
        }
        records.push_back(std::move(record));
    }
    // A pid that ended loses its history either way: a new process may be given it.
    const std::set<Pid> listedPids(present.begin(), present.end());
    std::erase_if(historicalFootprints_, [&](const auto& entry) { return listedPids.count(entry.first) == 0; });
    std::stable_sort(records.begin(), records.end(), [](const ProcessFootprint& a, const ProcessFootprint& b) {
        return a.physicalFootprintBytes > b.physicalFootprintBytes;
    });
    // A negative limit becomes 0 first; cast directly, -1 would turn into the largest size and
    // keep everything.
    const auto keep = static_cast<std::size_t>(std::max<std::int64_t>(limit, 0));
    if (records.size() > keep) records.resize(keep);
    return records;
}

// Needs at least four samples, each above the one before, and a total rise of more than 50 MiB.
// 100, 120, 140, 151 raises an alert with growth 51; 100, 120, 120, 200 does not, as one pair
// fails to rise.
std::vector<LeakAlert> MemoryNANDMonitorEngine::detectMemoryLeaks() {
    std::lock_guard guard(lock_);
    std::vector<LeakAlert> alerts;
    for (const auto& [pid, history] : historicalFootprints_) {
        if (history.size() < 4) continue;
        const bool rising = std::adjacent_find(history.begin(), history.end(), [](double before, double after) {
                                return after <= before;
                            }) == history.end();
        if (!rising) continue;
        const double growth = history.back() - history.front();
        if (growth > 50) alerts.push_back({pid, growth});
    }
    std::stable_sort(alerts.begin(), alerts.end(),
                     [](const LeakAlert& a, const LeakAlert& b) { return a.growthMB > b.growthMB; });
    return alerts;
}

NANDWearTelemetry MemoryNANDMonitorEngine::sampleNANDWear() {
    std::lock_guard guard(lock_);
    const TimePoint now = clock_->now();
    std::uint64_t total = 0;
    if (registry_) {
        if (auto drivers = registry_->matchingServices(registry::kBlockStorageDriverClass)) {
            for (const auto& driver : *drivers) {
                if (!driver.properties) continue;
                const PropertyValue* statistics = findProperty(*driver.properties, registry::kStatistics);
                const PropertyDictionary* dictionary = statistics ? statistics->asDictionary() : nullptr;
                const PropertyValue* written =
                    dictionary ? findProperty(*dictionary, registry::kBytesWritten) : nullptr;
                auto bytes = written ? written->asUInt64() : std::nullopt;
                if (!bytes) continue;
                total = *bytes > std::numeric_limits<std::uint64_t>::max() - total
                            ? std::numeric_limits<std::uint64_t>::max()
                            : total + *bytes;
            }
        }
    }
    double rate = 0;
    // A total below the last one, as when a drive is removed, would wrap in the unsigned
    // subtraction; the rate stays 0 instead and the lower total becomes the new baseline.
    if (lastCumulativeBytesWritten_ && lastNANDSampleTime_ && total >= *lastCumulativeBytesWritten_) {
        const double elapsed = std::chrono::duration<double>(now - *lastNANDSampleTime_).count();
        // Calls close together are treated as half a second apart: 10 MB written in 0.1 s gives 20
        // MB/s, not 100, and an interval of 0 does not divide by zero.
        rate = static_cast<double>(total - *lastCumulativeBytesWritten_) / std::max(elapsed, 0.5);
    }
    NANDWearTelemetry wear{total, rate};
    lastCumulativeBytesWritten_ = total;
    lastNANDSampleTime_ = now;
    currentNANDWear_ = wear;
    return wear;
}

OperationResult MemoryNANDMonitorEngine::purgeInactiveRAM() {
    if (!purge_) return {false, "Purge failed: this system offers no way to purge memory caches."};
    const PurgeOutcome outcome = purge_->purge();
    if (!outcome.ok()) return {false, "Purge failed: " + outcome.failure + "."};
    // Whole megabytes first, so the three figures of the line agree.
    const std::uint64_t before = outcome.cachedBeforeBytes >> 20;
    const std::uint64_t after = outcome.cachedAfterBytes >> 20;
    // If the cache grew meanwhile, freed is 0 rather than a wrapped number. With 5.9 MiB before
    // and 2.1 after, the line reports 3 freed, from 5 to 2.
    const std::uint64_t freed = before > after ? before - after : 0;
    return {true, "Done. Freed " + std::to_string(freed) + " MB of page cache (cached " + std::to_string(before) +
                      " MB -> " + std::to_string(after) + " MB)."};
}

} // namespace corvane
