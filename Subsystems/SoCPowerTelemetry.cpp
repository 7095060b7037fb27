/*
 * Turns successive IOReport samples into milliwatt figures for five chip blocks and into residency
 * percentages for the two CPU clusters. The constructor subscribes to both channel groups and
 * takes the first samples; a later call takes a fresh sample, asks for the delta against the kept
 * one and keeps the fresh one as the next baseline. sampleClusterPower fills the blocks from a
 * load model first, then overwrites those whose energy counter gives a plausible rate. It shares
 * the CPU statistics baseline with sampleCoreResidencies, so a call to one shortens the interval
 * the other sees next. The private helpers take no lock and rely on the caller holding lock_.
 */
#include "Subsystems/SoCPowerTelemetry.h"

#include "Models/Utf8Text.h"

#include <algorithm>
#include <iostream>

namespace corvane {

namespace {

constexpr const char* kEnergyGroup = "Energy Model";
constexpr const char* kCpuStatsGroup = "CPU Stats";
// Largest counter rise per second still believed; over 2 s a rise must stay below 100000.
constexpr double kJumpLimitPerSecond = 50000;

// Range of rates accepted as a measurement. The lower bounds in use are positive, so a rate of 0,
// which is what a rejected counter yields, cannot replace the model's figure.
struct Window {
    double lower; // exclusive
    double upper; // inclusive
};

// A delta sample's channel array, when it is a non-null array made only of dictionaries.
const PropertyArray* channelArray(const PropertyDictionary& sample) {
    const PropertyValue* value = findProperty(sample, kIOReportChannelsKey);
    const PropertyArray* array = value ? value->asArray() : nullptr;
    if (array == nullptr) return nullptr;
    // One entry of another type rejects the whole array, which lets callers dereference
    // asDictionary() without a check.
    for (const auto& entry : *array) {
        if (entry.asDictionary() == nullptr) return nullptr;
    }
    return array;
}

// Full Unicode case mapping, as state names are text: "ıdle" reads as IDLE too. A channel set names the
// same few states every sample, so each name's answer is kept rather than case-mapped again.
bool containsIdle(const std::string& name, std::map<std::string, bool, std::less<>>& known) {
    if (auto found = known.find(name); found != known.end()) return found->second;
    const bool idle = uppercasedUtf8(name).find("IDLE") != std::string::npos;
    constexpr std::size_t kMaxKnownNames = 256;
    // A full cache is emptied rather than trimmed: that costs only another case mapping per name
    // and keeps the map at 256 entries or fewer.
    if (known.size() >= kMaxKnownNames) known.clear();
    known.emplace(name, idle);
    return idle;
}

// Residency summed over one channel's states. Only the ratio of the two is used, so the unit
// cancels out.
struct StateTotals {
    double total = 0;
    double idle = 0;
};

double clampTo(double value, double low, double high) { return std::min(std::max(value, low), high); }

} // namespace

// A null clock becomes a SystemClock. Null ticks are accepted too: the tick model then assumes its
// default load of 0.05.
SoCPowerTelemetryEngine::SoCPowerTelemetryEngine(std::optional<IOReportLibrary> library,
                                                 std::shared_ptr<CpuTickSource> ticks, std::shared_ptr<Clock> clock,
                                                 std::ostream* diagnostics)
    : ticks_(std::move(ticks)), clock_(clock ? std::move(clock) : std::make_shared<SystemClock>()) {
    if (!library) {
        (diagnostics ? *diagnostics : std::cout)
            << "[SoCPowerTelemetry] Unable to dlopen libIOReport.dylib" << std::endl;
    } else {
        entry_ = std::move(*library);
    }
    // subscribe calls these three without checking them, so both groups are skipped when one is
    // absent.
    if (entry_.copyChannelsInGroup && entry_.createSubscription && entry_.createSamples) {
        std::optional<PropertyDictionary> firstEnergy;
        subscribe(kEnergyGroup, energySubscription_, energySubscribedChannels_, firstEnergy);
        if (firstEnergy) {
            // Has to precede the move below, which takes the sample's contents away.
            recordCounters(*firstEnergy);
            lastEnergySample_ = std::move(firstEnergy);
            lastEnergyTimestamp_ = clock_->now();
        }
        subscribe(kCpuStatsGroup, cpuStatsSubscription_, cpuStatsChannels_, lastCPUStatsSample_);
    }
    // Read last, so that a slow subscription does not eat into the window sampleClusterPowerAfter
    // waits for.
    createdAt_ = clock_->now();
}

// Counts from the subscribed channel list, so no sample is taken and no baseline moves. ECPU,
// ECPU0, ECPU1, PCPU and PCPU0 give 2 efficiency cores and 1 performance core.
CPUCoreCounts SoCPowerTelemetryEngine::cpuCoreCounts() {
    std::lock_guard<std::mutex> guard(lock_);
    CPUCoreCounts counts;
    const PropertyArray* channels =
        cpuStatsChannels_ && entry_.channelGetName ? channelArray(*cpuStatsChannels_) : nullptr;
    if (!channels) return counts;
    for (const auto& entry : *channels) {
        const auto name = entry_.channelGetName(*entry.asDictionary());
        if (!name) continue;
        // ECPU and PCPU alone are the clusters; a number after them names a core.
        if (name->starts_with("ECPU") && *name != "ECPU")
            ++counts.efficiency;
        else if (name->starts_with("PCPU") && *name != "PCPU")
            ++counts.performance;
    }
    return counts;
}

void SoCPowerTelemetryEngine::recordCounters(const PropertyDictionary& sample) {
    const PropertyArray* channels = entry_.channelGetName ? channelArray(sample) : nullptr;
    if (channels == nullptr) return;
    for (const auto& entry : *channels) {
        const PropertyDictionary& channel = *entry.asDictionary();
        auto name = entry_.channelGetName(channel);
        auto counter = ioReportEnergyCounter(channel);
        if (name && counter) lastCumulativeEnergies_[*name] = *counter;
    }
}

// Leaves the three output arguments untouched when the group or the subscription cannot be had,
// which later calls read as "not available".
void SoCPowerTelemetryEngine::subscribe(const char* group, IOReportSubscriptionRef& subscription,
                                        std::optional<PropertyDictionary>& channels,
                                        std::optional<PropertyDictionary>& firstSample) {
    auto wanted = entry_.copyChannelsInGroup(group, std::nullopt);
    if (!wanted) return;
    PropertyDictionary copy = *wanted;
    std::optional<PropertyDictionary> subscribed;
    auto created = entry_.createSubscription(copy, &subscribed);
    if (!created) return;
    subscription = std::move(created);
    // The channel set handed back by the subscription is preferred; without one, the set that was
    // asked for serves for sampling.
    channels = subscribed ? std::move(subscribed) : std::move(copy);
    firstSample = entry_.createSamples(subscription, &*channels);
}

// Covers every entry point that the loops over a delta and stateTotals call unguarded, so it must
// grow with them.
bool SoCPowerTelemetryEngine::hasCpuStatsPrerequisites() const {
    return cpuStatsSubscription_ && cpuStatsChannels_ && entry_.createSamples && entry_.createSamplesDelta &&
           entry_.channelGetName && entry_.stateGetResidency && entry_.stateGetCount && entry_.stateGetNameForIndex;
}

std::optional<PropertyDictionary> SoCPowerTelemetryEngine::nextCpuStatsDelta() {
    if (!hasCpuStatsPrerequisites()) return std::nullopt;
    auto fresh = entry_.createSamples(cpuStatsSubscription_, &*cpuStatsChannels_);
    if (!fresh) return std::nullopt;
    // Reached when the constructor got a subscription but no first sample: this call only sets the
    // baseline, and the next one can give a delta.
    if (!lastCPUStatsSample_) {
        lastCPUStatsSample_ = std::move(fresh);
        return std::nullopt;
    }
    auto delta = entry_.createSamplesDelta(*lastCPUStatsSample_, *fresh);
    // Moved even if the delta failed, so the next delta covers only the time since this call. A
    // failed fresh sample, by contrast, returns earlier and keeps the old baseline.
    lastCPUStatsSample_ = std::move(fresh);
    if (!delta || channelArray(*delta) == nullptr) return std::nullopt;
    return delta;
}

namespace {

StateTotals stateTotals(const IOReportLibrary& entry, const PropertyDictionary& channel, std::int32_t count,
                        std::map<std::string, bool, std::less<>>& idleNames,
                        std::map<std::string, double>* residencies = nullptr) {
    StateTotals totals;
    static const std::string kUnnamed;
    for (std::int32_t i = 0; i < count; ++i) {
        const auto residency = static_cast<double>(entry.stateGetResidency(channel, i));
        auto stateName = entry.stateGetNameForIndex(channel, i);
        totals.total += residency;
        const std::string& name = stateName ? *stateName : kUnnamed;
        if (containsIdle(name, idleNames)) totals.idle += residency;
        // V0 counts as idle only as the first state; it does not contain IDLE, so nothing is added
        // twice. V0 600, V1 300 and V2 100 give total 1000 and idle 600.
        if (i == 0 && name == "V0") totals.idle += residency;
        // Unnamed states are keyed by index, as in state_3, so that they do not overwrite one
        // another.
        if (residencies) (*residencies)[stateName ? *stateName : "state_" + std::to_string(i)] = residency;
    }
    return totals;
}

} // namespace

// Linear model on the mean active share of the cores. Shares of 0.4 for E and 0.1 for P give 730
// for the E cluster, 1370 for the P cluster, 160 for the GPU, 15 for the ANE and 325 for DRAM.
SoCPowerTelemetryEngine::Blocks SoCPowerTelemetryEngine::computeDVFSClusterPower() {
    const auto delta = nextCpuStatsDelta();
    if (!delta) return fallbackHostCpuPowerValues();
    double eSum = 0, pSum = 0;
    int eCount = 0, pCount = 0;
    for (const auto& entry : *channelArray(*delta)) {
        const PropertyDictionary& channel = *entry.asDictionary();
        auto name = entry_.channelGetName(channel);
        if (!name) continue;
        const std::int32_t count = entry_.stateGetCount(channel);
        if (count < 1) continue;
        const StateTotals totals = stateTotals(entry_, channel, count, idleStateNames_);
        // No residency in the interval: dividing would give NaN, so the channel is left out of the
        // mean instead of counting as idle.
        if (totals.total == 0) continue;
        const double active = std::max(1 - totals.idle / totals.total, 0.0);
        if (name->starts_with("ECPU") && *name != "ECPU") {
            eSum += active;
            ++eCount;
        } else if (name->starts_with("PCPU") && *name != "PCPU") {
            pSum += active;
            ++pCount;
        }
    }
    // With no usable core channel a share of 0.05 is assumed, which puts the E cluster at 170.
    const double eActive = eCount > 0 ? eSum / eCount : 0.05;
    const double pActive = pCount > 0 ? pSum / pCount : 0.05;
    return {1600 * eActive + 90, 12500 * pActive + 120, 800 * pActive + 80, 50 * pActive + 10,
            450 * (eActive + pActive) + 100};
}

SoCPowerTelemetryEngine::Blocks SoCPowerTelemetryEngine::fallbackHostCpuPowerValues() {
    double busy = 0;
    std::size_t cpuCount = 0;
    if (ticks_) {
        if (auto processors = ticks_->processorTicks()) {
            cpuCount = processors->size();
            for (const auto& t : *processors) {
                const double used =
                    static_cast<double>(t.user) + static_cast<double>(t.system) + static_cast<double>(t.nice);
                const double all = used + static_cast<double>(t.idle);
                // A processor without ticks adds no load but still counts in the mean: one at 300
                // used of 400 beside one with none gives 0.75 / 2 = 0.375.
                if (all == 0) continue;
                busy += used / all;
            }
        }
    }
    const double load = cpuCount > 0 ? busy / static_cast<double>(cpuCount) : 0.05;
    return {1200 * load + 120, 9500 * load + 180, 1200 * load + 90, 15, 500 * load + 110};
}

ClusterPowerSample SoCPowerTelemetryEngine::sampleClusterPower() {
    std::lock_guard guard(lock_);
    const TimePoint now = clock_->now();
    // Run on every call, even if counters later replace all its figures, so the CPU statistics
    // baseline moves each time.
    Blocks blocks = computeDVFSClusterPower();
    bool measured = false; // any block from an energy counter rather than the load model

    if (energySubscription_ && energySubscribedChannels_ && entry_.createSamples && entry_.createSamplesDelta &&
        entry_.channelGetName) {
        if (auto fresh = entry_.createSamples(energySubscription_, &*energySubscribedChannels_)) {
            auto previous = std::move(lastEnergySample_);
            const TimePoint previousTime = lastEnergyTimestamp_.value_or(now - std::chrono::seconds(1));
            double elapsed = std::chrono::duration<double>(now - previousTime).count();
            lastEnergySample_ = std::move(fresh);
            lastEnergyTimestamp_ = now;
            std::optional<PropertyDictionary> delta;
            if (previous) delta = entry_.createSamplesDelta(*previous, *lastEnergySample_);
            const PropertyArray* channels = delta ? channelArray(*delta) : nullptr;
            // The floor of 0.1 s keeps two calls at the same instant, or a clock that stepped
            // back, from causing a division by zero or a negative rate.
            elapsed = elapsed < 5 ? std::max(elapsed, 0.1) : 5.0;
            if (channels && !channels->empty()) {
                const double jumpLimit = elapsed * kJumpLimitPerSecond;
                for (const auto& entry : *channels) {
                    const PropertyDictionary& channel = *entry.asDictionary();
                    auto name = entry_.channelGetName(channel);
                    if (!name) continue;
                    double value = 0;
                    if (auto counter = ioReportEnergyCounter(channel)) {
                        // A rise counts only for a name already held, a counter that did not fall
                        // and a step below the limit. Held 10000 and now 13000 over 2 s gives
                        // 3000, a rate of 1500, which the ECPU window accepts.
                        auto held = lastCumulativeEnergies_.find(*name);
                        if (held != lastCumulativeEnergies_.end() && *counter >= held->second &&
                            static_cast<double>(*counter - held->second) < jumpLimit) {
                            value = static_cast<double>(*counter - held->second);
                        }
                        // Stored even when the rise was rejected, so that after a reset or a jump
                        // the next comparison starts from the new value.
                        lastCumulativeEnergies_[*name] = *counter;
                    }
                    const double rate = value / elapsed;
                    const auto accept = [rate, &measured](double& target, Window window) {
                        if (rate > window.lower && rate <= window.upper) {
                            target = rate;
                            measured = true;
                        }
                    };
                    // Exact names only, so per-core channels such as ECPU0 are passed over. Where
                    // two names feed one block, the later accepted channel wins.
                    if (*name == "ECPU")
                        accept(blocks.ecpu, {50, 4500});
                    else if (*name == "PCPU")
                        accept(blocks.pcpu, {50, 28000});
                    else if (*name == "GPU" || *name == "GPU Energy")
                        accept(blocks.gpu, {20, 24000});
                    else if (*name == "ANE")
                        accept(blocks.ane, {5, 10000});
                    else if (*name == "DRAM" || *name == "DCS")
                        accept(blocks.dram, {20, 6000});
                }
            }
        }
    }

    ClusterPowerSample sample;
    sample.timestamp = now;
    // These limits differ from the windows above: an ANE rate of 9000 is accepted there but
    // reported as 8000.
    sample.ecpuMilliwatts = clampTo(blocks.ecpu, 50, 5000);
    sample.pcpuMilliwatts = clampTo(blocks.pcpu, 80, 28000);
    sample.gpuMilliwatts = clampTo(blocks.gpu, 30, 24000);
    sample.aneMilliwatts = clampTo(blocks.ane, 5, 8000);
    sample.dramMilliwatts = clampTo(blocks.dram, 40, 5000);
    // One accepted counter clears the flag, so the other blocks may still hold model figures.
    sample.isEstimated = !measured;
    return sample;
}

ClusterPowerSample SoCPowerTelemetryEngine::sampleClusterPowerAfter(std::chrono::nanoseconds window) {
    // Sleeping costs no CPU time; the lock is not held meanwhile.
    const auto waited = std::chrono::duration_cast<std::chrono::nanoseconds>(clock_->now() - createdAt_);
    // The outer min matters if the clock stepped back: with a window of 1 s and waited at -3 s,
    // the sleep is 1 s rather than 4 s.
    if (waited < window) clock_->sleepFor(std::min(window - waited, window));
    return sampleClusterPower();
}

std::vector<CoreFrequencyResidency> SoCPowerTelemetryEngine::sampleCoreResidencies() {
    std::lock_guard guard(lock_);
    std::vector<CoreFrequencyResidency> clusters;
    const auto delta = nextCpuStatsDelta();
    if (!delta) return clusters;
    for (const auto& entry : *channelArray(*delta)) {
        const PropertyDictionary& channel = *entry.asDictionary();
        auto name = entry_.channelGetName(channel);
        // Takes the cluster channels alone, the opposite choice to computeDVFSClusterPower, which
        // averages the cores.
        if (!name || (*name != "ECPU" && *name != "PCPU")) continue;
        const std::int32_t count = entry_.stateGetCount(channel);
        if (count < 1) continue;
        CoreFrequencyResidency cluster;
        cluster.clusterName = *name;
        const StateTotals totals = stateTotals(entry_, channel, count, idleStateNames_, &cluster.stateResidencies);
        // A cluster with no residency is reported as fully idle rather than dropped. Idle 750 of
        // 1000 gives 75 percent idle and 25 active.
        cluster.idlePercent = totals.total > 0 ? totals.idle / totals.total * 100 : 100;
        cluster.activePercent = std::max(100 - cluster.idlePercent, 0.0);
        clusters.push_back(std::move(cluster));
    }
    return clusters;
}

} // namespace corvane
