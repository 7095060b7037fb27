/*
 * Feeds arbitrary text to the block stat parser and traps if a parsed byte count isn't a multiple
 * of 512 or exceeds the signed 64-bit maximum.
 */
#include "Platform/linux/LinuxBlockStorage.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto bytes = corvane::parseBlockStatBytesWritten(text)) {
        if (*bytes % 512 != 0 || *bytes > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            __builtin_trap();
        }
    }
    (void)corvane::isPhysicalDiskName(text);
    return 0;
}
