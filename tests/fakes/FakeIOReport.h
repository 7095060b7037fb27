/*
 * Builds an IOReportLibrary backed by one shared FakeIOReport, so a test can change channels or
 * failures between calls. A group name passes from the channel dictionary into the subscription,
 * from there into each sample, and from the later sample into the delta, where it selects the
 * channels and the log entry. Channels travel as dictionaries made by encode(), and the name,
 * state and residency functions read the same keys back.
 */
#pragma once
// A scripted IOReport table: each delta reports the channels the test has set for its group.

#include "Platform/IOReport.h"

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace corvane::testing {

struct FakeState {
    std::optional<std::string> name;
    std::uint64_t residency = 0;
};

// An absent name or counter leaves its key out of the encoded channel, so a reader meets missing
// data rather than an empty value.
struct FakeChannel {
    std::optional<std::string> name;
    std::optional<std::uint64_t> counter; // energy: cumulative millijoules in word 4 of RawElements
    std::vector<FakeState> states;        // CPU statistics
};

class FakeIOReport {
public:
    static constexpr const char* kEnergy = "Energy Model";
    static constexpr const char* kCpuStats = "CPU Stats";

    std::map<std::string, std::vector<FakeChannel>> deltaChannels; // by group
    std::map<std::string, bool> groupMissing;                      // copyChannelsInGroup answers none
    bool samplesFail = false;
    bool deltasFail = false;
    // (earlier, later) sample numbers of each delta, by group.
    std::map<std::string, std::vector<std::pair<std::int64_t, std::int64_t>>> deltas;

    static PropertyDictionary encode(const FakeChannel& channel) {
        PropertyDictionary dictionary;
        if (channel.name) dictionary["name"] = *channel.name;
        if (channel.counter) {
            // Five 8-byte words; word 4 starts at byte 4 * 8 = 32. The counter goes in lowest byte
            // first: 258 gives raw[32] = 2 and raw[33] = 1.
            PropertyData raw(40, 0);
            for (int i = 0; i < 8; ++i) raw[32 + i] = static_cast<std::uint8_t>(*channel.counter >> (8 * i));
            dictionary[kIOReportRawElementsKey] = std::move(raw);
        }
        PropertyArray states;
        for (const auto& state : channel.states) {
            PropertyDictionary s;
            if (state.name) s["name"] = *state.name;
            s["residency"] = static_cast<std::int64_t>(state.residency);
            states.emplace_back(std::move(s));
        }
        // Set even when there are no states, because state() and stateGetCount dereference the
        // array without a check.
        dictionary["states"] = std::move(states);
        return dictionary;
    }

    static const PropertyDictionary* state(const PropertyDictionary& channel, std::int32_t index) {
        const auto* states = findProperty(channel, "states")->asArray();
        // The sign is tested first, since a negative index cast to size_t would turn into a huge
        // number. For two states, 0 and 1 are valid and 2 gives null.
        if (index < 0 || static_cast<std::size_t>(index) >= states->size()) return nullptr;
        return (*states)[static_cast<std::size_t>(index)].asDictionary();
    }

    static IOReportLibrary library(const std::shared_ptr<FakeIOReport>& fake) {
        struct Subscription : IOReportSubscription {
            std::string group;
        };
        IOReportLibrary lib;
        // Lambdas that capture fake share its ownership, so it lives at least as long as the
        // library that uses it.
        lib.copyChannelsInGroup = [fake](const std::string& group,
                                         const std::optional<std::string>&) -> std::optional<PropertyDictionary> {
            if (fake->groupMissing[group]) return std::nullopt;
            return PropertyDictionary{{"group", group}};
        };
        lib.createSubscription = [](const PropertyDictionary& wanted,
                                    std::optional<PropertyDictionary>* subscribed) -> IOReportSubscriptionRef {
            auto subscription = std::make_shared<Subscription>();
            subscription->group = *findProperty(wanted, "group")->asString();
            if (subscribed) *subscribed = wanted;
            return subscription;
        };
        lib.createSamples = [fake](const IOReportSubscriptionRef& subscription,
                                   const PropertyDictionary*) -> std::optional<PropertyDictionary> {
            if (fake->samplesFail) return std::nullopt;
            // The cast holds only for subscriptions made by createSubscription above.
            const auto& group = static_cast<const Subscription&>(*subscription).group;
            // A sample holds the group's channels as they read now, cumulative counters included.
            PropertyArray channels;
            for (const auto& channel : fake->deltaChannels[group]) channels.emplace_back(encode(channel));
            // Numbers start at 1 and run across all groups; a failed sample uses none up.
            return PropertyDictionary{
                {"group", group}, {"number", fake->nextSample++}, {kIOReportChannelsKey, std::move(channels)}};
        };
        lib.createSamplesDelta = [fake](const PropertyDictionary& earlier,
                                        const PropertyDictionary& later) -> std::optional<PropertyDictionary> {
            if (fake->deltasFail) return std::nullopt;
            const std::string group = *findProperty(later, "group")->asString();
            // Logged only when the delta succeeds, so deltas shows which samples were compared:
            // the first two samples, passed in order, give (1, 2).
            fake->deltas[group].emplace_back(*findProperty(earlier, "number")->asInteger(),
                                             *findProperty(later, "number")->asInteger());
            PropertyArray channels;
            // Nothing is subtracted: a counter set to 500 comes out as 500, whatever the two
            // samples held.
            for (const auto& channel : fake->deltaChannels[group]) channels.emplace_back(encode(channel));
            return PropertyDictionary{{kIOReportChannelsKey, std::move(channels)}};
        };
        lib.channelGetName = [](const PropertyDictionary& channel) -> std::optional<std::string> {
            if (const auto* name = findProperty(channel, "name")) return *name->asString();
            return std::nullopt;
        };
        lib.stateGetCount = [](const PropertyDictionary& channel) -> std::int32_t {
            return static_cast<std::int32_t>(findProperty(channel, "states")->asArray()->size());
        };
        lib.stateGetNameForIndex = [](const PropertyDictionary& channel,
                                      std::int32_t index) -> std::optional<std::string> {
            const auto* s = state(channel, index);
            if (s == nullptr || findProperty(*s, "name") == nullptr) return std::nullopt;
            return *findProperty(*s, "name")->asString();
        };
        lib.stateGetResidency = [](const PropertyDictionary& channel, std::int32_t index) -> std::uint64_t {
            const auto* s = state(channel, index);
            // An index out of range reads as zero residency.
            return s ? findProperty(*s, "residency")->asUInt64().value_or(0) : 0;
        };
        return lib;
    }

private:
    std::int64_t nextSample = 1;
};

} // namespace corvane::testing
