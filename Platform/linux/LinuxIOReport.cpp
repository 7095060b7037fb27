#include "Platform/linux/LinuxIOReport.h"

#include "Platform/linux/LinuxCpuTicks.h"
#include "Platform/linux/LinuxCpuTopology.h"
#include "Platform/linux/LinuxPowercap.h"
#include "Platform/linux/TextFiles.h"

#include <map>
#include <set>

namespace corvane {

namespace {

constexpr const char* kEnergyGroup = "Energy Model";
constexpr const char* kCpuStatsGroup = "CPU Stats";
constexpr const char* kNameKey = "ChannelName";
constexpr const char* kGroupKey = "Group";
constexpr const char* kUnitKey = "UnitLabel";
constexpr const char* kFormatKey = "Format";
constexpr const char* kStateNamesKey = "StateNames";
constexpr const char* kResidenciesKey = "StateResidencies";
constexpr std::int64_t kSimpleFormat = 1;
constexpr std::int64_t kStateFormat = 2;

const std::string* stringValue(const PropertyDictionary& dictionary, const char* key) {
    const PropertyValue* value = findProperty(dictionary, key);
    return value ? value->asString() : nullptr;
}

const PropertyArray* arrayValue(const PropertyDictionary& dictionary, const char* key) {
    const PropertyValue* value = findProperty(dictionary, key);
    return value ? value->asArray() : nullptr;
}

PropertyData counterBlob(std::uint64_t counter) {
    PropertyData data(5 * 8, 0);
    for (std::size_t i = 0; i < 8; ++i) data[4 * 8 + i] = static_cast<std::uint8_t>(counter >> (8 * i));
    return data;
}

PropertyDictionary energyChannel(const std::string& name, std::uint64_t millijoules) {
    return {{kNameKey, name},
            {kGroupKey, kEnergyGroup},
            {kUnitKey, "mJ"},
            {kFormatKey, kSimpleFormat},
            {kIOReportRawElementsKey, counterBlob(millijoules)}};
}

PropertyDictionary stateChannel(const std::string& name, const ProcessorTicks& ticks) {
    const auto clamp = [](std::uint64_t v) { return static_cast<std::int64_t>(v & 0x7FFFFFFFFFFFFFFFULL); };
    return {{kNameKey, name},
            {kGroupKey, kCpuStatsGroup},
            {kUnitKey, "ticks"},
            {kFormatKey, kStateFormat},
            {kStateNamesKey, PropertyArray{"IDLE", "ACTIVE"}},
            {kResidenciesKey, PropertyArray{clamp(ticks.idle), clamp(ticks.user + ticks.system + ticks.nice)}}};
}

PropertyDictionary sampleOf(PropertyArray channels) {
    return {{kIOReportChannelsKey, std::move(channels)}};
}

// Channel names of a channel set, for filtering samples to a subscription.
std::set<std::string> channelNames(const PropertyDictionary* channels) {
    std::set<std::string> names;
    if (channels == nullptr) return names;
    if (const PropertyArray* list = arrayValue(*channels, kIOReportChannelsKey)) {
        for (const auto& entry : *list) {
            if (const auto* channel = entry.asDictionary()) {
                if (const auto* name = stringValue(*channel, kNameKey)) names.insert(*name);
            }
        }
    }
    return names;
}

struct Sources {
    std::filesystem::path procRoot;
    LinuxPowercap powercap;
    std::set<int> efficiencyCores;

    Sources(std::filesystem::path proc, const std::filesystem::path& sys) : procRoot(std::move(proc)), powercap(sys) {}

    PropertyArray energyChannels() {
        PropertyArray channels;
        for (const auto& [name, millijoules] : powercap.readCounters()) {
            channels.emplace_back(energyChannel(name, millijoules));
        }
        return channels;
    }

    std::optional<std::vector<std::pair<int, ProcessorTicks>>> readTicks() {
        auto text = readSmallFile(procRoot / "stat", 1 << 20);
        if (!text) return std::nullopt;
        auto ticks = parseProcStatByCpu(*text);
        if (ticks.empty()) return std::nullopt;
        return ticks;
    }

    PropertyArray cpuChannels() {
        PropertyArray channels;
        auto ticks = readTicks();
        if (!ticks) return channels;
        ProcessorTicks eCluster, pCluster;
        bool anyE = false, anyP = false;
        int eIndex = 0, pIndex = 0;
        for (const auto& [cpu, t] : *ticks) {
            const bool efficiency = efficiencyCores.count(cpu) != 0;
            ProcessorTicks& cluster = efficiency ? eCluster : pCluster;
            cluster.user += t.user;
            cluster.system += t.system;
            cluster.idle += t.idle;
            cluster.nice += t.nice;
            (efficiency ? anyE : anyP) = true;
            const std::string name =
                efficiency ? "ECPU" + std::to_string(eIndex++) : "PCPU" + std::to_string(pIndex++);
            channels.emplace_back(stateChannel(name, t));
        }
        if (anyE) channels.push_back(stateChannel("ECPU", eCluster));
        if (anyP) channels.push_back(stateChannel("PCPU", pCluster));
        return channels;
    }
};

class LinuxSubscription final : public IOReportSubscription {
public:
    LinuxSubscription(std::string group, std::set<std::string> names)
        : group(std::move(group)), names(std::move(names)) {}
    const std::string group;
    const std::set<std::string> names;
};

PropertyArray filtered(PropertyArray channels, const std::set<std::string>& names) {
    PropertyArray kept;
    for (auto& entry : channels) {
        const auto* channel = entry.asDictionary();
        const auto* name = channel ? stringValue(*channel, kNameKey) : nullptr;
        if (name && names.count(*name)) kept.push_back(std::move(entry));
    }
    return kept;
}

std::int64_t stateCount(const PropertyDictionary& channel) {
    const auto* residencies = arrayValue(channel, kResidenciesKey);
    return residencies ? static_cast<std::int64_t>(residencies->size()) : 0;
}

} // namespace

PropertyDictionary ioReportDelta(const PropertyDictionary& earlier, const PropertyDictionary& later) {
    std::map<std::string, const PropertyDictionary*> before;
    if (const auto* list = arrayValue(earlier, kIOReportChannelsKey)) {
        for (const auto& entry : *list) {
            const auto* channel = entry.asDictionary();
            const auto* name = channel ? stringValue(*channel, kNameKey) : nullptr;
            if (name) before.emplace(*name, channel);
        }
    }
    PropertyArray channels;
    if (const auto* list = arrayValue(later, kIOReportChannelsKey)) {
        for (const auto& entry : *list) {
            const auto* channel = entry.asDictionary();
            const auto* name = channel ? stringValue(*channel, kNameKey) : nullptr;
            if (!name) continue;
            auto match = before.find(*name);
            if (match == before.end()) continue;
            PropertyDictionary delta = *channel;
            const auto* now = arrayValue(*channel, kResidenciesKey);
            const auto* then = arrayValue(*match->second, kResidenciesKey);
            if (now) {
                PropertyArray difference;
                for (std::size_t i = 0; i < now->size(); ++i) {
                    const std::int64_t a = (*now)[i].asInteger().value_or(0);
                    const std::int64_t b = then && i < then->size() ? (*then)[i].asInteger().value_or(0) : 0;
                    difference.emplace_back(a >= b ? a - b : std::int64_t{0});
                }
                delta[kResidenciesKey] = std::move(difference);
            }
            channels.push_back(std::move(delta));
        }
    }
    return sampleOf(std::move(channels));
}

std::optional<IOReportLibrary> loadLinuxIOReport(const std::filesystem::path& procRoot,
                                                 const std::filesystem::path& sysRoot) {
    auto sources = std::make_shared<Sources>(procRoot, sysRoot);
    const bool haveEnergy = !sources->energyChannels().empty();
    auto ticks = sources->readTicks();
    if (ticks) {
        const auto efficiency = readEfficiencyCpus(sysRoot);
        sources->efficiencyCores.insert(efficiency.begin(), efficiency.end());
    }
    if (!haveEnergy && !ticks) return std::nullopt;

    IOReportLibrary library;
    library.copyChannelsInGroup = [sources](const std::string& group,
                                            const std::optional<std::string>&) -> std::optional<PropertyDictionary> {
        PropertyArray channels;
        if (group == kEnergyGroup) channels = sources->energyChannels();
        else if (group == kCpuStatsGroup) channels = sources->cpuChannels();
        if (channels.empty()) return std::nullopt;
        return sampleOf(std::move(channels));
    };
    library.createSubscription = [](const PropertyDictionary& wanted,
                                    std::optional<PropertyDictionary>* subscribed) -> IOReportSubscriptionRef {
        const auto* list = arrayValue(wanted, kIOReportChannelsKey);
        if (list == nullptr || list->empty()) return nullptr;
        const auto* first = list->front().asDictionary();
        const auto* group = first ? stringValue(*first, kGroupKey) : nullptr;
        if (group == nullptr) return nullptr;
        if (subscribed) *subscribed = wanted;
        return std::make_shared<LinuxSubscription>(*group, channelNames(&wanted));
    };
    library.createSamples = [sources](const IOReportSubscriptionRef& subscription,
                                      const PropertyDictionary* channels) -> std::optional<PropertyDictionary> {
        const auto* own = dynamic_cast<const LinuxSubscription*>(subscription.get());
        if (own == nullptr) return std::nullopt;
        PropertyArray read;
        if (own->group == kEnergyGroup) read = sources->energyChannels();
        else if (own->group == kCpuStatsGroup) read = sources->cpuChannels();
        else return std::nullopt;
        return sampleOf(filtered(std::move(read), channels ? channelNames(channels) : own->names));
    };
    library.createSamplesDelta = [](const PropertyDictionary& earlier,
                                    const PropertyDictionary& later) -> std::optional<PropertyDictionary> {
        return ioReportDelta(earlier, later);
    };
    library.channelGetName = [](const PropertyDictionary& channel) -> std::optional<std::string> {
        if (const auto* name = stringValue(channel, kNameKey)) return *name;
        return std::nullopt;
    };
    library.channelGetGroup = [](const PropertyDictionary& channel) -> std::optional<std::string> {
        if (const auto* group = stringValue(channel, kGroupKey)) return *group;
        return std::nullopt;
    };
    library.channelGetUnitLabel = [](const PropertyDictionary& channel) -> std::optional<std::string> {
        if (const auto* unit = stringValue(channel, kUnitKey)) return *unit;
        return std::nullopt;
    };
    library.channelGetFormat = [](const PropertyDictionary& channel) -> std::uint32_t {
        const PropertyValue* format = findProperty(channel, kFormatKey);
        return format ? format->asUInt32().value_or(0) : 0;
    };
    library.simpleGetInteger = [](const PropertyDictionary& channel, std::int32_t) -> std::int64_t {
        auto counter = ioReportEnergyCounter(channel);
        return counter ? static_cast<std::int64_t>(*counter & 0x7FFFFFFFFFFFFFFFULL) : 0;
    };
    library.stateGetCount = [](const PropertyDictionary& channel) -> std::int32_t {
        return static_cast<std::int32_t>(std::min<std::int64_t>(stateCount(channel), 0x7FFFFFFF));
    };
    library.stateGetNameForIndex = [](const PropertyDictionary& channel,
                                      std::int32_t index) -> std::optional<std::string> {
        const auto* names = arrayValue(channel, kStateNamesKey);
        if (names == nullptr || index < 0 || static_cast<std::size_t>(index) >= names->size()) return std::nullopt;
        if (const auto* name = (*names)[static_cast<std::size_t>(index)].asString()) return *name;
        return std::nullopt;
    };
    library.stateGetResidency = [](const PropertyDictionary& channel, std::int32_t index) -> std::uint64_t {
        const auto* residencies = arrayValue(channel, kResidenciesKey);
        if (residencies == nullptr || index < 0 || static_cast<std::size_t>(index) >= residencies->size()) return 0;
        return (*residencies)[static_cast<std::size_t>(index)].asUInt64().value_or(0);
    };
    return library;
}

} // namespace corvane
