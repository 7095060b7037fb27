// Name repair from arbitrary bytes: the result is always valid UTF-8 with no NUL, and text that was
// already valid (up to its first NUL) comes back unchanged. A displayable name holds no control or
// bidirectional control character at all and differs from the repair only where the repair kept one.
#include "Models/Utf8Text.h"

#include <glib.h>

#include <cstdlib>
#include <string_view>

namespace {

// What a displayable name may not hold: controls, and the marks and embeddings that reorder text.
bool hiddenInNames(gunichar c) {
    if (g_unichar_iscntrl(c)) return true;
    return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::string repaired = corvane::makeValidUtf8(input);
    if (repaired.find('\0') != std::string::npos) std::abort();
    if (!g_utf8_validate(repaired.data(), static_cast<gssize>(repaired.size()), nullptr)) std::abort();
    const std::string_view head = input.substr(0, input.find('\0'));
    if (g_utf8_validate(head.data(), static_cast<gssize>(head.size()), nullptr) && repaired != head) std::abort();
    // Never more than one replacement (three bytes) per input byte.
    if (repaired.size() > 3 * head.size()) std::abort();

    const std::string shown = corvane::displayableName(input);
    if (!g_utf8_validate(shown.data(), static_cast<gssize>(shown.size()), nullptr)) std::abort();
    std::size_t controls = 0;
    for (const gchar* p = repaired.c_str(); *p != '\0'; p = g_utf8_next_char(p)) {
        if (hiddenInNames(g_utf8_get_char(p))) ++controls;
    }
    for (const gchar* p = shown.c_str(); *p != '\0'; p = g_utf8_next_char(p)) {
        if (hiddenInNames(g_utf8_get_char(p))) std::abort();
    }
    if (controls == 0 && shown != repaired) std::abort();
    return 0;
}
