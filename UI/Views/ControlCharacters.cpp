/*
 * Repairs a name to valid UTF-8 and then replaces its control characters in one pass over the
 * bytes; the pass relies on that order.
 */
#include "UI/Views/ControlCharacters.h"

#include "Platform/Utf8Text.h"

namespace corvane::ui {

std::string replaceControlCharacters(std::string_view name) {
    constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
    const std::string valid = makeValidUtf8(name);
    std::string shown;
    shown.reserve(valid.size());
    for (std::size_t i = 0; i < valid.size(); ++i) {
        const auto byte = static_cast<unsigned char>(valid[i]);
        if (byte < 0x20 || byte == 0x7F) {
            shown += kReplacement;
        } else if (byte == 0xC2 && i + 1 < valid.size() && static_cast<unsigned char>(valid[i + 1]) <= 0x9F) {
            // U+0080…U+009F; in valid UTF-8 the byte after C2 is a continuation byte (80…BF).
            shown += kReplacement;
            // Skips the second byte, so C2 85 becomes one U+FFFD; C2 A0 is copied unchanged.
            ++i;
        } else {
            shown += valid[i];
        }
    }
    return shown;
}

} // namespace corvane::ui
