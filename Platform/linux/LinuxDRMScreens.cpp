/*
 * Lists the connected display connectors found in sysfs, each under its monitor's name if the EDID
 * holds one and under the connector's name otherwise. The screens method filters the folder
 * entries and passes the raw EDID bytes to parseEDIDMonitorName, which looks at the base block
 * alone.
 */
#include "Platform/linux/LinuxDRMScreens.h"

#include "Models/Utf8Text.h"
#include "Platform/linux/SysfsValues.h"
#include "Platform/linux/TextFiles.h"

#include <algorithm>
#include <array>

namespace corvane {

namespace {

constexpr std::size_t kBaseBlockSize = 128;
constexpr std::array<std::uint8_t, 8> kHeader{0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
constexpr std::size_t kFirstDescriptor = 54;
constexpr std::size_t kDescriptorSize = 18;
constexpr std::uint8_t kMonitorNameTag = 0xFC;

// "card0-HDMI-A-1" → "HDMI-A-1"; cards themselves ("card0") and render nodes are not connectors.
std::optional<std::string> connectorName(const std::string& entry) {
    if (!entry.starts_with("card")) return std::nullopt;
    const auto dash = entry.find('-');
    // A dash at index 4 means no card number, and a dash at the end means no connector name.
    if (dash == std::string::npos || dash == 4 || dash + 1 >= entry.size()) return std::nullopt;
    // Only digits may stand between "card" and the first dash, so "card1x-DP-1" is refused.
    if (entry.find_first_not_of("0123456789", 4) != dash) return std::nullopt;
    return entry.substr(dash + 1);
}

} // namespace

std::optional<std::string> parseEDIDMonitorName(std::span<const std::uint8_t> edid) {
    if (edid.size() < kBaseBlockSize || !std::equal(kHeader.begin(), kHeader.end(), edid.begin())) {
        return std::nullopt;
    }
    // The offsets are 54, 72, 90 and 108; the next, 126, would run past the 128-byte block.
    for (std::size_t offset = kFirstDescriptor; offset + kDescriptorSize <= kBaseBlockSize; offset += kDescriptorSize) {
        const auto d = edid.subspan(offset, kDescriptorSize);
        // Display descriptors have a zero pixel clock; detailed timings do not.
        if (d[0] != 0 || d[1] != 0 || d[2] != 0 || d[3] != kMonitorNameTag) continue;
        std::string name;
        // The text starts at byte 5 and holds at most 13 characters, ended early by a line feed or
        // a zero.
        for (std::size_t i = 5; i < kDescriptorSize && d[i] != 0x0A && d[i] != 0; ++i) {
            const std::uint8_t c = d[i];
            name.push_back(c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?');
        }
        std::string trimmed(trim(name));
        // A blank name does not end the search; a later descriptor may still supply one.
        if (!trimmed.empty()) return trimmed;
    }
    return std::nullopt;
}

LinuxDRMScreens::LinuxDRMScreens(std::filesystem::path sysRoot) : root_(std::move(sysRoot)) {}

std::vector<ScreenDescription> LinuxDRMScreens::screens() {
    const auto drm = root_ / "class/drm";
    std::vector<ScreenDescription> result;
    for (const std::string& entry : sortedEntryNames(drm)) {
        auto connector = connectorName(entry);
        if (!connector) continue;
        if (readSysfsText(drm / entry / "status") != "connected") continue;
        std::string name = *connector;
        if (auto edid = readSmallFile(drm / entry / "edid", 32768)) {
            const auto* bytes = reinterpret_cast<const std::uint8_t*>(edid->data());
            if (auto monitor = parseEDIDMonitorName({bytes, edid->size()})) name = *monitor;
        }
        result.push_back({makeValidUtf8(name), 1.0, 1.0});
    }
    return result;
}

} // namespace corvane
