/*
 * Copies a name byte by byte and puts a replacement character in place of each control character.
 */
#include "UI/Views/ShownText.h"

namespace corvane::ui {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

} // namespace

std::string shownName(std::string_view name) {
    std::string shown;
    // A starting size, not a limit: a replacement takes three bytes, so "a", tab, "b" grows from 3
    // bytes to 5.
    shown.reserve(name.size());
    for (std::size_t i = 0; i < name.size(); ++i) {
        const auto byte = static_cast<unsigned char>(name[i]);
        if (byte < 0x20 || byte == 0x7F) {
            shown += kReplacement;
        } else if (byte == 0xC2 && i + 1 < name.size() && static_cast<unsigned char>(name[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(name[i + 1]) <= 0x9F) {
            // U+0080…U+009F, the C1 controls, in UTF-8.
            shown += kReplacement;
            // Skips the second byte of the pair, so one C1 control gives one replacement.
            ++i;
        } else {
            shown += name[i];
        }
    }
    return shown;
}

} // namespace corvane::ui
