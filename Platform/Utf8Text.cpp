#include "Platform/Utf8Text.h"

#include <glib.h>

namespace corvane {

std::string makeValidUtf8(std::string_view text) {
    // g_utf8_make_valid stops at a NUL; a NUL is no part of a name, so cut there too.
    text = text.substr(0, text.find('\0'));
    gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
    std::string result(valid);
    g_free(valid);
    return result;
}

std::string lowercasedUtf8(std::string_view text) {
    if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
        gchar* lower = g_utf8_strdown(text.data(), static_cast<gssize>(text.size()));
        std::string result(lower);
        g_free(lower);
        return result;
    }
    std::string result(text);
    for (char& c : result) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return result;
}

} // namespace corvane
