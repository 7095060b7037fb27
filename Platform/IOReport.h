#pragma once
// The IOReport entry points the power engine uses, as a table whose entries may each be empty.
//
// Samples are dictionaries of typed values: "IOReportChannels" holds an array of channel dictionaries.
// Energy channels carry a "RawElements" data blob (little-endian 64-bit words, word 4 the cumulative counter);
// state channels carry state names and residencies, reached only through the state entry points.

#include "Platform/PropertyValue.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace corvane {

// A live subscription; what it holds is the library's business.
class IOReportSubscription {
public:
    virtual ~IOReportSubscription() = default;
};

using IOReportSubscriptionRef = std::shared_ptr<IOReportSubscription>;

struct IOReportLibrary {
    // Group name, optional subgroup: the group's channel set, or none.
    std::function<std::optional<PropertyDictionary>(const std::string& group,
                                                    const std::optional<std::string>& subgroup)>
        copyChannelsInGroup;
    // Wanted channels; on success the subscribed channel set may be stored through the out-pointer.
    std::function<IOReportSubscriptionRef(const PropertyDictionary& wanted,
                                          std::optional<PropertyDictionary>* subscribed)>
        createSubscription;
    std::function<std::optional<PropertyDictionary>(const IOReportSubscriptionRef& subscription,
                                                    const PropertyDictionary* channels)>
        createSamples;
    std::function<std::optional<PropertyDictionary>(const PropertyDictionary& earlier, const PropertyDictionary& later)>
        createSamplesDelta;
    std::function<std::optional<std::string>(const PropertyDictionary& channel)> channelGetName;
    std::function<std::optional<std::string>(const PropertyDictionary& channel)> channelGetGroup;
    std::function<std::optional<std::string>(const PropertyDictionary& channel)> channelGetUnitLabel;
    std::function<std::uint32_t(const PropertyDictionary& channel)> channelGetFormat;
    std::function<std::int64_t(const PropertyDictionary& channel, std::int32_t index)> simpleGetInteger;
    std::function<std::int32_t(const PropertyDictionary& channel)> stateGetCount;
    std::function<std::optional<std::string>(const PropertyDictionary& channel, std::int32_t index)>
        stateGetNameForIndex;
    std::function<std::uint64_t(const PropertyDictionary& channel, std::int32_t index)> stateGetResidency;
};

// Keys of sample and channel dictionaries shared by every implementation.
inline constexpr const char* kIOReportChannelsKey = "IOReportChannels";
inline constexpr const char* kIOReportRawElementsKey = "RawElements";

// Word 4 of a channel's "RawElements", read as a little-endian unsigned 64-bit word; none when the blob is
// missing, not data, or shorter than five words.
std::optional<std::uint64_t> ioReportEnergyCounter(const PropertyDictionary& channel);

} // namespace corvane
