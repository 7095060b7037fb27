#pragma once
// System memory and swap, the largest processes and their growth (leak alerts), the write rate of the disks,
// and purging inactive memory.

#include "Models/CorvaneTypes.h"
#include "Platform/Clock.h"
#include "Platform/PageCachePurge.h"
#include "Platform/MemoryStatistics.h"
#include "Platform/ProcessTable.h"
#include "Platform/Registry.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_set>
#include <vector>

namespace corvane {

class ThreadSchedulerEngine;

// What the engine and the command line ask of the memory and NAND monitor.
class MemoryNANDMonitor {
public:
    virtual ~MemoryNANDMonitor() = default;

    virtual SystemMemoryTelemetry sampleSystemMemory() = 0;
    // At most limit records, largest footprint first.
    virtual std::vector<ProcessFootprint> sampleProcessFootprints(std::int64_t limit) = 0;
    // The same list, leaving the growth histories alone: a list shown live is read more often than
    // the leak scan runs, and must not shorten the span of growth that makes a leak.
    virtual std::vector<ProcessFootprint> currentProcessFootprints(std::int64_t limit) = 0;
    virtual std::vector<LeakAlert> detectMemoryLeaks() = 0;
    virtual NANDWearTelemetry sampleNANDWear() = 0;
    // Gives the page cache back and waits for the kernel; the message is the line shown after
    // "Purging inactive RAM caches...": "Done." with what was freed, or why it failed.
    virtual OperationResult purgeInactiveRAM() = 0;
};

class MemoryNANDMonitorEngine final : public MemoryNANDMonitor {
public:
    static MemoryNANDMonitorEngine& shared();

    // Takes the first NAND sample so the first caller's rate already has a baseline.
    MemoryNANDMonitorEngine(std::shared_ptr<MemoryStatistics> memory, std::shared_ptr<ProcessTable> processes,
                            std::shared_ptr<Registry> registry, std::shared_ptr<PageCachePurge> purge,
                            std::shared_ptr<Clock> clock, ThreadSchedulerEngine& scheduler);
    MemoryNANDMonitorEngine(const MemoryNANDMonitorEngine&) = delete;
    MemoryNANDMonitorEngine& operator=(const MemoryNANDMonitorEngine&) = delete;

    SystemMemoryTelemetry sampleSystemMemory() override;
    // At most limit records (none for a limit below 1), largest footprint first; updates the histories.
    std::vector<ProcessFootprint> sampleProcessFootprints(std::int64_t limit) override;
    std::vector<ProcessFootprint> currentProcessFootprints(std::int64_t limit) override;
    std::vector<LeakAlert> detectMemoryLeaks() override;
    NANDWearTelemetry sampleNANDWear() override;
    OperationResult purgeInactiveRAM() override;

private:
    // The records of `listed`; the histories of pids not in `present` (the whole listing) are dropped.
    std::vector<ProcessFootprint> footprints(const ProcessSnapshot& listed, const std::vector<Pid>& present,
                                             std::int64_t limit, bool recordHistory);

    std::shared_ptr<MemoryStatistics> memory_;
    std::shared_ptr<ProcessTable> processes_;
    std::shared_ptr<Registry> registry_;
    std::shared_ptr<PageCachePurge> purge_;
    std::shared_ptr<Clock> clock_;
    ThreadSchedulerEngine& scheduler_;

    std::mutex lock_;
    std::map<Pid, std::vector<double>> historicalFootprints_;
    // Pids at or below the threshold at the last two full walks, still listed: what a renewal skips.
    std::unordered_set<Pid> smallAtLastWalk_;
    std::unordered_set<Pid> listedAtLastWalk_;
    std::optional<TimePoint> lastNANDSampleTime_;
    std::optional<std::uint64_t> lastCumulativeBytesWritten_;
    std::optional<NANDWearTelemetry> currentNANDWear_;
};

} // namespace corvane
