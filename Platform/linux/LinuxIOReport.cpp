/*
 * Builds IOReport channel dictionaries from powercap energy counters and /proc/stat ticks, and
 * hands out a table of functions that work on them. loadLinuxIOReport probes both sources first;
 * the functions that sample then share one Sources object through a shared_ptr, which keeps it
 * alive as long as they are. A caller takes a group's channels, subscribes with that set, draws
 * samples through the subscription and subtracts two samples with ioReportDelta. Channels are tied
 * together across these steps by name alone, so names must come out the same from one reading to
 * the next. The remaining functions pick single fields out of one channel and keep no state.
 */
#include "Platform/linux/LinuxIOReport.h"

#include "Platform/linux/LinuxCpuTicks.h"
#include "Platform/linux/LinuxCpuTopology.h"
#include "Platform/linux/KeptOpenFile.h"
#include "Platform/linux/LinuxPowercap.h"

#include <algorithm>
#include <set>
#include <string_view>
#include <vector>

namespace corvane {

namespace {

// Keys as strings made once: dictionary look-ups take a std::string, and these run for every channel.
const std::string kEnergyGroup = "Energy Model";
const std::string kCpuStatsGroup = "CPU Stats";
const std::string kNameKey = "ChannelName";
const std::string kGroupKey = "Group";
const std::string kUnitKey = "UnitLabel";
const std::string kFormatKey = "Format";
const std::string kStateNamesKey = "StateNames";
const std::string kResidenciesKey = "StateResidencies";
const std::string kChannelsKey = kIOReportChannelsKey;
const std::string kRawElementsKey = kIOReportRawElementsKey;
// Tells readers of a channel which accessors fit: 1 goes with a single counter in the raw
// elements, 2 with one residency per state.
constexpr std::int64_t kSimpleFormat = 1;
constexpr std::int64_t kStateFormat = 2;

// Null stands for a missing key as well as for a value that is not a string, so callers need one
// test. The pointer leads into the dictionary and must not outlive it.
const std::string* stringValue(const PropertyDictionary& dictionary, const std::string& key) {
    const PropertyValue* value = findProperty(dictionary, key);
    return value ? value->asString() : nullptr;
}

const PropertyArray* arrayValue(const PropertyDictionary& dictionary, const std::string& key) {
    const PropertyValue* value = findProperty(dictionary, key);
    return value ? value->asArray() : nullptr;
}

// Five 8-byte words, all zero but the last, which holds the counter in bytes 32 to 39.
// simpleGetInteger gets the number back through ioReportEnergyCounter, so the position and byte
// order have to stay as that expects them.
PropertyData counterBlob(std::uint64_t counter) {
    constexpr std::size_t kWord = 8;
    PropertyData data(5 * kWord, 0);
    // Low byte first whatever the host's own order: 0x0102 puts 0x02 in byte 32 and 0x01 in byte
    // 33.
    for (std::size_t i = 0; i < kWord; ++i) data[4 * kWord + i] = static_cast<std::uint8_t>(counter >> (8 * i));
    return data;
}

// Channels are emplaced rather than braced: a braced list copies each value in, arrays and all.
PropertyDictionary energyChannel(const std::string& name, std::uint64_t millijoules) {
    PropertyDictionary channel;
    channel.emplace(kNameKey, name);
    channel.emplace(kGroupKey, kEnergyGroup);
    channel.emplace(kUnitKey, "mJ");
    channel.emplace(kFormatKey, kSimpleFormat);
    channel.emplace(kRawElementsKey, counterBlob(millijoules));
    return channel;
}

// State names and residencies are parallel arrays, read back with the same index, so both must
// list idle first and active second. Ticks of user 30, system 10, nice 2 and idle 100 give
// residencies of 100 and 42.
PropertyDictionary stateChannel(std::string name, const ProcessorTicks& ticks) {
    // Masks off the top bit so that the cast cannot turn negative, which ioReportDelta's signed
    // comparison relies on.
    const auto clamp = [](std::uint64_t v) { return static_cast<std::int64_t>(v & 0x7FFFFFFFFFFFFFFFULL); };
    PropertyArray states;
    states.reserve(2);
    states.emplace_back("IDLE");
    states.emplace_back("ACTIVE");
    PropertyArray residencies;
    residencies.reserve(2);
    residencies.emplace_back(clamp(ticks.idle));
    residencies.emplace_back(clamp(ticks.user + ticks.system + ticks.nice));
    PropertyDictionary channel;
    channel.emplace(kNameKey, std::move(name));
    channel.emplace(kGroupKey, kCpuStatsGroup);
    channel.emplace(kUnitKey, "ticks");
    channel.emplace(kFormatKey, kStateFormat);
    channel.emplace(kStateNamesKey, std::move(states));
    channel.emplace(kResidenciesKey, std::move(residencies));
    return channel;
}

// Gives channel sets, samples and deltas the same shape, one array under kChannelsKey, so that
// each can be passed wherever a channel set is read.
PropertyDictionary sampleOf(PropertyArray channels) {
    // Emplaced: a braced list would deep-copy every channel.
    PropertyDictionary sample;
    sample.emplace(kChannelsKey, std::move(channels));
    return sample;
}

// Channel names of a channel set, for filtering samples to a subscription.
std::set<std::string> channelNames(const PropertyDictionary* channels) {
    std::set<std::string> names;
    if (channels == nullptr) return names;
    if (const PropertyArray* list = arrayValue(*channels, kChannelsKey)) {
        for (const auto& entry : *list) {
            if (const auto* channel = entry.asDictionary()) {
                if (const auto* name = stringValue(*channel, kNameKey)) names.insert(*name);
            }
        }
    }
    return names;
}

// What the table's functions read from. efficiencyCores is filled by loadLinuxIOReport before
// those functions are made and only looked up afterwards; a processor not in it counts towards
// PCPU.
struct Sources {
    LinuxPowercap powercap;
    std::set<int> efficiencyCores;

    std::shared_ptr<KeptOpenFile> stat;

    Sources(const std::filesystem::path& proc, const std::filesystem::path& sys)
        : powercap(sys), stat(KeptOpenFile::shared(proc / "stat", kProcStatMaxBytes)) {}

    PropertyArray energyChannels() {
        PropertyArray channels;
        for (const auto& [name, millijoules] : powercap.readCounters()) {
            channels.emplace_back(energyChannel(name, millijoules));
        }
        return channels;
    }

    // A text without a single processor line counts as a failed read, so a returned list has at
    // least one entry.
    std::optional<std::vector<std::pair<int, ProcessorTicks>>> readTicks() {
        auto text = stat->readRecent(kSharedReadAge);
        if (!text) return std::nullopt;
        auto ticks = parseProcStatByCpu(*text);
        if (ticks.empty()) return std::nullopt;
        return ticks;
    }

    // One channel per processor in the order of the ticks, then one total per cluster. Numbers run
    // within a cluster and are not processor numbers: with 2 and 3 as the efficiency cores of
    // four, the names are PCPU0, PCPU1, ECPU0, ECPU1, then ECPU and PCPU. Unreadable ticks give an
    // empty array.
    PropertyArray cpuChannels() {
        PropertyArray channels;
        auto ticks = readTicks();
        if (!ticks) return channels;
        ProcessorTicks eCluster, pCluster;
        bool anyE = false, anyP = false;
        int eIndex = 0, pIndex = 0;
        for (const auto& [cpu, t] : *ticks) {
            const bool efficiency = efficiencyCores.count(cpu) != 0;
            // The totals add up raw ticks; stateChannel does the folding into idle and active, so
            // a cluster and its processors follow one rule.
            ProcessorTicks& cluster = efficiency ? eCluster : pCluster;
            cluster.user += t.user;
            cluster.system += t.system;
            cluster.idle += t.idle;
            cluster.nice += t.nice;
            (efficiency ? anyE : anyP) = true;
            std::string name = efficiency ? "ECPU" + std::to_string(eIndex++) : "PCPU" + std::to_string(pIndex++);
            channels.emplace_back(stateChannel(std::move(name), t));
        }
        // A cluster no processor fell into gets no channel: with no efficiency cores known, PCPU
        // is the only total.
        if (anyE) channels.push_back(stateChannel("ECPU", eCluster));
        if (anyP) channels.push_back(stateChannel("PCPU", pCluster));
        return channels;
    }
};

// Channel names of a channel set in list order, entries without a name left out.
std::vector<std::string_view> orderedChannelNames(const PropertyDictionary& channels) {
    // These are views into the strings of `channels`, usable only while that dictionary lives
    // unchanged.
    std::vector<std::string_view> names;
    if (const PropertyArray* list = arrayValue(channels, kChannelsKey)) {
        names.reserve(list->size());
        for (const auto& entry : *list) {
            if (const auto* channel = entry.asDictionary()) {
                if (const auto* name = stringValue(*channel, kNameKey)) names.push_back(*name);
            }
        }
    }
    return names;
}

// What a subscription fixes: `group` selects the source createSamples reads, and `names` is the
// filter put on the result. Nothing changes after construction.
class LinuxSubscription final : public IOReportSubscription {
public:
    LinuxSubscription(std::string group, const PropertyDictionary& wanted)
        : group(std::move(group)), names(channelNames(&wanted)) {
        // The views point into `wanted`, which belongs to the caller, so the names are copied into
        // strings of our own.
        for (std::string_view name : orderedChannelNames(wanted)) wantedInOrder.emplace_back(name);
    }
    const std::string group;
    const std::set<std::string> names;

    // Callers pass the subscribed set back every time; one naming the same channels in the same order
    // can reuse the names worked out at subscription.
    bool namesSameChannels(const PropertyDictionary& channels) const {
        const auto given = orderedChannelNames(channels);
        // With both ends given, std::equal also compares lengths, so a set that merely begins with
        // the subscribed names does not match.
        return std::equal(given.begin(), given.end(), wantedInOrder.begin(), wantedInOrder.end());
    }

private:
    std::vector<std::string> wantedInOrder;
};

// The result keeps the order of the reading, not that of the subscription. A wanted name that the
// reading lacks is simply absent.
PropertyArray filtered(PropertyArray channels, const std::set<std::string>& names) {
    PropertyArray kept;
    for (auto& entry : channels) {
        const auto* channel = entry.asDictionary();
        const auto* name = channel ? stringValue(*channel, kNameKey) : nullptr;
        if (name && names.count(*name)) kept.push_back(std::move(entry));
    }
    return kept;
}

// An energy channel has no residencies and so counts 0 states.
std::int64_t stateCount(const PropertyDictionary& channel) {
    const auto* residencies = arrayValue(channel, kResidenciesKey);
    return residencies ? static_cast<std::int64_t>(residencies->size()) : 0;
}

} // namespace

// Indexes the earlier channels by name, then walks the later ones and looks up each partner.
// Residencies of 100 and 40 followed by 160 and 50 become 60 and 10. A channel without residencies
// passes through whole, so simpleGetInteger on an energy delta gives the later reading, not the
// rise.
PropertyDictionary ioReportDelta(const PropertyDictionary& earlier, const PropertyDictionary& later) {
    // By name, the first of a repeated name winning; views into earlier, which outlives the lookup.
    std::vector<std::pair<std::string_view, const PropertyDictionary*>> before;
    if (const auto* list = arrayValue(earlier, kChannelsKey)) {
        before.reserve(list->size());
        for (const auto& entry : *list) {
            const auto* channel = entry.asDictionary();
            const auto* name = channel ? stringValue(*channel, kNameKey) : nullptr;
            if (name) before.emplace_back(*name, channel);
        }
    }
    const auto byName = [](const auto& a, const auto& b) { return a.first < b.first; };
    // The sort has to be stable: equal names then stay in list order, and lower_bound below lands
    // on the first of them.
    std::stable_sort(before.begin(), before.end(), byName);
    const auto earlierChannel = [&](std::string_view name) -> const PropertyDictionary* {
        // For an absent name lower_bound stops at the next greater one, hence the equality test
        // after it.
        auto found = std::lower_bound(before.begin(), before.end(), std::pair{name, nullptr}, byName);
        return found != before.end() && found->first == name ? found->second : nullptr;
    };
    PropertyArray channels;
    if (const auto* list = arrayValue(later, kChannelsKey)) {
        for (const auto& entry : *list) {
            const auto* channel = entry.asDictionary();
            const auto* name = channel ? stringValue(*channel, kNameKey) : nullptr;
            if (!name) continue;
            const PropertyDictionary* match = earlierChannel(*name);
            if (match == nullptr) continue;
            const auto* now = arrayValue(*channel, kResidenciesKey);
            const auto* then = arrayValue(*match, kResidenciesKey);
            // Everything but the residencies as the later sample has it; those are replaced just below.
            PropertyDictionary delta;
            for (const auto& [key, value] : *channel) {
                // Without a residency array there is nothing to replace, so the whole channel is
                // copied, even an entry under that key of another type.
                if (now == nullptr || key != kResidenciesKey) delta.emplace_hint(delta.end(), key, value);
            }
            if (now) {
                PropertyArray difference;
                for (std::size_t i = 0; i < now->size(); ++i) {
                    const std::int64_t a = (*now)[i].asInteger().value_or(0);
                    // A state the earlier sample lacks starts from 0, so its full later figure
                    // becomes the difference.
                    const std::int64_t b = then && i < then->size() ? (*then)[i].asInteger().value_or(0) : 0;
                    difference.emplace_back(a >= b ? a - b : std::int64_t{0});
                }
                delta.emplace(kResidenciesKey, std::move(difference));
            }
            channels.push_back(std::move(delta));
        }
    }
    return sampleOf(std::move(channels));
}

// The probe settles only whether there is a table at all. One working source is enough; the other
// group then has no channels for as long as its source yields nothing.
std::optional<IOReportLibrary> loadLinuxIOReport(const std::filesystem::path& procRoot,
                                                 const std::filesystem::path& sysRoot) {
    auto sources = std::make_shared<Sources>(procRoot, sysRoot);
    const bool haveEnergy = !sources->energyChannels().empty();
    auto ticks = sources->readTicks();
    if (ticks) {
        // Read once, before the functions share the set, so a processor stays in the same cluster
        // for the life of the table.
        const auto efficiency = readEfficiencyCpus(sysRoot);
        sources->efficiencyCores.insert(efficiency.begin(), efficiency.end());
    }
    if (!haveEnergy && !ticks) return std::nullopt;

    IOReportLibrary library;
    // The channels come with their current values, not just their descriptions. An unknown group
    // and a known one without channels both give none; the second argument is not used.
    library.copyChannelsInGroup = [sources](const std::string& group,
                                            const std::optional<std::string>&) -> std::optional<PropertyDictionary> {
        PropertyArray channels;
        if (group == kEnergyGroup)
            channels = sources->energyChannels();
        else if (group == kCpuStatsGroup)
            channels = sources->cpuChannels();
        if (channels.empty()) return std::nullopt;
        return sampleOf(std::move(channels));
    };
    // The group is taken from the first channel alone, so a set should hold channels of one group.
    // A missing or empty list, or a first entry without a group, gives a null subscription and
    // leaves *subscribed untouched.
    library.createSubscription = [](const PropertyDictionary& wanted,
                                    std::optional<PropertyDictionary>* subscribed) -> IOReportSubscriptionRef {
        const auto* list = arrayValue(wanted, kChannelsKey);
        if (list == nullptr || list->empty()) return nullptr;
        const auto* first = list->front().asDictionary();
        const auto* group = first ? stringValue(*first, kGroupKey) : nullptr;
        if (group == nullptr) return nullptr;
        if (subscribed) *subscribed = wanted;
        return std::make_shared<LinuxSubscription>(*group, wanted);
    };
    library.createSamples = [sources](const IOReportSubscriptionRef& subscription,
                                      const PropertyDictionary* channels) -> std::optional<PropertyDictionary> {
        // The cast yields null for an empty reference and for a subscription of another class
        // alike.
        const auto* own = dynamic_cast<const LinuxSubscription*>(subscription.get());
        if (own == nullptr) return std::nullopt;
        PropertyArray read;
        if (own->group == kEnergyGroup)
            read = sources->energyChannels();
        else if (own->group == kCpuStatsGroup)
            read = sources->cpuChannels();
        else
            return std::nullopt;
        // No channel set means everything subscribed. The comparison saves building a name set for
        // each sample in the usual case of the subscribed set being handed back.
        if (channels == nullptr || own->namesSameChannels(*channels)) {
            return sampleOf(filtered(std::move(read), own->names));
        }
        // A different set is filtered by its own names, though still within the subscription's
        // group.
        return sampleOf(filtered(std::move(read), channelNames(channels)));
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
    // 0 stands for a missing or unfitting format, a number neither kind of channel uses.
    library.channelGetFormat = [](const PropertyDictionary& channel) -> std::uint32_t {
        const PropertyValue* format = findProperty(channel, kFormatKey);
        return format ? format->asUInt32().value_or(0) : 0;
    };
    // The top bit is dropped as in stateChannel, which keeps the signed result from going
    // negative. A channel without a counter reads 0.
    library.simpleGetInteger = [](const PropertyDictionary& channel, std::int32_t) -> std::int64_t {
        auto counter = ioReportEnergyCounter(channel);
        return counter ? static_cast<std::int64_t>(*counter & 0x7FFFFFFFFFFFFFFFULL) : 0;
    };
    library.stateGetCount = [](const PropertyDictionary& channel) -> std::int32_t {
        // Capped at the largest std::int32_t before narrowing.
        return static_cast<std::int32_t>(std::min<std::int64_t>(stateCount(channel), 0x7FFFFFFF));
    };
    library.stateGetNameForIndex = [](const PropertyDictionary& channel,
                                      std::int32_t index) -> std::optional<std::string> {
        const auto* names = arrayValue(channel, kStateNamesKey);
        if (names == nullptr || index < 0 || static_cast<std::size_t>(index) >= names->size()) return std::nullopt;
        if (const auto* name = (*names)[static_cast<std::size_t>(index)].asString()) return *name;
        return std::nullopt;
    };
    // 0 is returned for an index out of range as well as for a state that never ran; stateGetCount
    // tells the two apart.
    library.stateGetResidency = [](const PropertyDictionary& channel, std::int32_t index) -> std::uint64_t {
        const auto* residencies = arrayValue(channel, kResidenciesKey);
        if (residencies == nullptr || index < 0 || static_cast<std::size_t>(index) >= residencies->size()) return 0;
        return (*residencies)[static_cast<std::size_t>(index)].asUInt64().value_or(0);
    };
    return library;
}

} // namespace corvane
