// Name repair from arbitrary bytes: the result is always valid UTF-8 with no NUL, and text that was
// already valid (up to its first NUL) comes back unchanged.
#include "Platform/Utf8Text.h"

#include <glib.h>

#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::string repaired = corvane::makeValidUtf8(input);
    if (repaired.find('\0') != std::string::npos) std::abort();
    if (!g_utf8_validate(repaired.data(), static_cast<gssize>(repaired.size()), nullptr)) std::abort();
    const std::string_view head = input.substr(0, input.find('\0'));
    if (g_utf8_validate(head.data(), static_cast<gssize>(head.size()), nullptr) && repaired != head) std::abort();
    // Never more than one replacement (three bytes) per input byte.
    if (repaired.size() > 3 * head.size()) std::abort();
    return 0;
}
