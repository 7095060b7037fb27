#include "CLI/ReportFormatting.h"

#include <glib.h>

namespace corvane {

std::string paddedOrCut(std::string_view text, std::size_t width) {
    std::string result;
    std::size_t characters = 0;
    if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
        const char* position = text.data();
        const char* end = text.data() + text.size();
        while (position < end && characters < width) {
            const char* next = g_utf8_next_char(position);
            result.append(position, next);
            position = next;
            ++characters;
        }
    } else {
        result.assign(text.substr(0, width));
        characters = result.size();
    }
    result.append(width - characters, ' ');
    return result;
}

} // namespace corvane
