#pragma once

#include "Platform/ScreenList.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>

namespace corvane {

// Connected DRM connectors (class/drm/card*-*), named from their EDID; no EDR on Linux, so
// every headroom is 1.0.
class LinuxDRMScreens final : public ScreenList {
public:
    explicit LinuxDRMScreens(std::filesystem::path sysRoot = "/sys");
    std::vector<ScreenDescription> screens() override;

private:
    std::filesystem::path root_;
};

// The monitor name descriptor (tag 0xFC) of an EDID base block; none when the block is short,
// has no EDID header, or carries no name.
std::optional<std::string> parseEDIDMonitorName(std::span<const std::uint8_t> edid);

} // namespace corvane
