#include "CLI/ReportFormatting.h"

#include <glib.h>

#include <cstdarg>
#include <cstdio>
#include <vector>

namespace corvane {

std::string formatted(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text;
    if (length > 0) {
        std::vector<char> buffer(static_cast<std::size_t>(length) + 1);
        std::vsnprintf(buffer.data(), buffer.size(), format, args);
        text.assign(buffer.data(), static_cast<std::size_t>(length));
    }
    va_end(args);
    return text;
}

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
