/*
 * Runs the meminfo and zram parsers on arbitrary text; meminfo keys must be non-empty and
 * colon-free, while the zram result is discarded.
 */
#include "Platform/linux/LinuxMemoryStatistics.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (const auto& [key, bytes] : corvane::parseMeminfo(text)) {
        if (key.empty() || key.find(':') != std::string::npos) __builtin_trap();
        (void)bytes;
    }
    (void)corvane::parseZramCompressedBytes(text);
    return 0;
}
