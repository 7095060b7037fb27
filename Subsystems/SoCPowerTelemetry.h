#pragma once
// Power of the E and P clusters, GPU, Neural Engine and DRAM: measured energy counters where plausible,
// else a model from CPU state residencies, else a model from kernel tick counters; always clamped.

#include "Models/CorvaneTypes.h"
#include "Platform/Clock.h"
#include "Platform/CpuTickSource.h"
#include "Platform/IOReport.h"

#include <chrono>
#include <iosfwd>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace corvane {

// What the engine and the status report ask of the power telemetry.
class SoCPowerTelemetry {
public:
    virtual ~SoCPowerTelemetry() = default;

    virtual ClusterPowerSample sampleClusterPower() = 0;
    // Waits until at least window has passed since creation, then samples.
    virtual ClusterPowerSample sampleClusterPowerAfter(std::chrono::nanoseconds window) = 0;
    // The cores the CPU statistics name (ECPU<n>, PCPU<n>); none where they cannot be read.
    virtual CPUCoreCounts cpuCoreCounts() = 0;
};

class SoCPowerTelemetryEngine final : public SoCPowerTelemetry {
public:
    static SoCPowerTelemetryEngine& shared();

    // library: the loaded entry points, none when loading failed (reported once on diagnostics,
    // standard output when null). Subscribes and takes the first samples here.
    SoCPowerTelemetryEngine(std::optional<IOReportLibrary> library, std::shared_ptr<CpuTickSource> ticks,
                            std::shared_ptr<Clock> clock, std::ostream* diagnostics = nullptr);
    SoCPowerTelemetryEngine(const SoCPowerTelemetryEngine&) = delete;
    SoCPowerTelemetryEngine& operator=(const SoCPowerTelemetryEngine&) = delete;

    ClusterPowerSample sampleClusterPower() override;
    // Waits until at least window has passed since creation, then samples, so that a caller that
    // takes only one sample still gets one measured over that window.
    ClusterPowerSample sampleClusterPowerAfter(std::chrono::nanoseconds window) override;
    std::vector<CoreFrequencyResidency> sampleCoreResidencies();
    CPUCoreCounts cpuCoreCounts() override;

private:
    struct Blocks {
        double ecpu, pcpu, gpu, ane, dram;
    };

    // Each energy channel's counter in the creation sample, so the first measurement is a difference.
    void recordCounters(const PropertyDictionary& sample);
    void subscribe(const char* group, IOReportSubscriptionRef& subscription,
                   std::optional<PropertyDictionary>& channels, std::optional<PropertyDictionary>& firstSample);
    Blocks computeDVFSClusterPower();
    Blocks fallbackHostCpuPowerValues();
    bool hasCpuStatsPrerequisites() const;
    // The CPU-statistics delta since the previous call of either user, moving the baseline; none when missing
    // or when its channel array holds anything but dictionaries.
    std::optional<PropertyDictionary> nextCpuStatsDelta();

    std::shared_ptr<CpuTickSource> ticks_;
    std::shared_ptr<Clock> clock_;
    TimePoint createdAt_; // once both first samples are taken

    std::mutex lock_;
    IOReportLibrary entry_;
    IOReportSubscriptionRef energySubscription_;
    std::optional<PropertyDictionary> energySubscribedChannels_;
    std::optional<PropertyDictionary> lastEnergySample_;
    std::optional<TimePoint> lastEnergyTimestamp_;
    IOReportSubscriptionRef cpuStatsSubscription_;
    std::optional<PropertyDictionary> cpuStatsChannels_;
    std::optional<PropertyDictionary> lastCPUStatsSample_;
    std::map<std::string, std::uint64_t> lastCumulativeEnergies_;
    std::map<std::string, bool, std::less<>> idleStateNames_; // state name -> names an idle state
};

} // namespace corvane
