// Monitor names from arbitrary EDID bytes: never out of bounds, always short printable ASCII.
#include "Platform/linux/LinuxDRMScreens.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::uint8_t> edid(data, data + size);
    // Half the inputs get a valid header so the descriptor walk is reached.
    static const std::uint8_t kHeader[] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
    if (size >= sizeof kHeader && (data[size - 1] & 1)) std::copy(std::begin(kHeader), std::end(kHeader), edid.begin());
    auto name = corvane::parseEDIDMonitorName(edid);
    if (name) {
        if (name->empty() || name->size() > 13) std::abort();
        for (char c : *name) {
            if (c < 0x20 || c >= 0x7F) std::abort();
        }
    }
    return 0;
}
