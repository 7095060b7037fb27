/*
 * Assembles one counter word from a channel's blob bytewise, whatever the host's byte order.
 */
#include "Platform/IOReport.h"

namespace corvane {

std::optional<std::uint64_t> ioReportEnergyCounter(const PropertyDictionary& channel) {
    const PropertyValue* raw = findProperty(channel, kIOReportRawElementsKey);
    const PropertyData* data = raw ? raw->asData() : nullptr;
    constexpr std::size_t kWord = 4;
    // Word 4 spans bytes 32 to 39, so the blob needs at least 40.
    if (data == nullptr || data->size() < (kWord + 1) * 8) return std::nullopt;
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < 8; ++i) {
        value |= static_cast<std::uint64_t>((*data)[kWord * 8 + i]) << (8 * i);
    }
    return value;
}

} // namespace corvane
