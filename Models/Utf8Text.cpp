#include "Models/Utf8Text.h"

#include <glib.h>

namespace corvane {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

bool inRange(unsigned char c, unsigned char low, unsigned char high) { return c >= low && c <= high; }

// Length of the well-formed sequence that starts text, or 0 with *subpart set to the length of the
// maximal subpart there: the longest start of some well-formed sequence, at least one byte. Each
// maximal subpart becomes one replacement character, as the Unicode standard recommends.
std::size_t wellFormedLength(std::string_view text, std::size_t* subpart) {
    const auto lead = static_cast<unsigned char>(text[0]);
    *subpart = 1;
    if (lead < 0x80) return 1;
    std::size_t continuations = 0;
    unsigned char low = 0x80, high = 0xBF; // bounds of the second byte
    if (inRange(lead, 0xC2, 0xDF)) {
        continuations = 1;
    } else if (inRange(lead, 0xE0, 0xEF)) {
        continuations = 2;
        if (lead == 0xE0)
            low = 0xA0; // no overlong forms
        else if (lead == 0xED)
            high = 0x9F; // no surrogates
    } else if (inRange(lead, 0xF0, 0xF4)) {
        continuations = 3;
        if (lead == 0xF0)
            low = 0x90;
        else if (lead == 0xF4)
            high = 0x8F; // nothing above U+10FFFF
    } else {
        return 0;
    }
    for (std::size_t i = 1; i <= continuations; ++i) {
        if (i >= text.size()) return 0;
        const auto c = static_cast<unsigned char>(text[i]);
        if (!(i == 1 ? inRange(c, low, high) : inRange(c, 0x80, 0xBF))) return 0;
        *subpart = i + 1;
    }
    return continuations + 1;
}

// C0, DEL, and the C1 range U+0080..U+009F, which UTF-8 writes as C2 80..C2 9F.
bool isControl(std::string_view character) {
    const auto lead = static_cast<unsigned char>(character[0]);
    if (character.size() == 1) return lead < 0x20 || lead == 0x7F;
    return character.size() == 2 && lead == 0xC2 && static_cast<unsigned char>(character[1]) < 0xA0;
}

// Marks and embeddings that reorder the text around them: ALM, LRM, RLM, LRE..RLO, LRI..PDI.
bool isBidiControl(std::string_view character) {
    if (character == "\xD8\x9C") return true; // U+061C
    if (character.size() != 3 || static_cast<unsigned char>(character[0]) != 0xE2) return false;
    const auto second = static_cast<unsigned char>(character[1]);
    const auto third = static_cast<unsigned char>(character[2]);
    if (second == 0x80) return third == 0x8E || third == 0x8F || (third >= 0xAA && third <= 0xAE);
    return second == 0x81 && third >= 0xA6 && third <= 0xA9;
}

std::size_t columnsOf(gunichar character) {
    if (g_unichar_iszerowidth(character)) return 0;
    return g_unichar_iswide(character) ? 2 : 1;
}

// The longest start of valid UTF-8 text that fits in columns.
std::size_t bytesWithin(std::string_view text, std::size_t columns, std::size_t* used) {
    std::size_t bytes = 0;
    *used = 0;
    while (bytes < text.size()) {
        const char* at = text.data() + bytes;
        const std::size_t length = static_cast<std::size_t>(g_utf8_next_char(at) - at);
        const std::size_t width = columnsOf(g_utf8_get_char(at));
        if (*used + width > columns) break;
        *used += width;
        bytes += length;
    }
    return bytes;
}

bool validUtf8(std::string_view text) {
    return g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr);
}

std::string repaired(std::string_view text, bool replaceControls) {
    // A NUL is no part of a name: the text ends there.
    text = text.substr(0, text.find('\0'));
    std::string result;
    result.reserve(text.size());
    while (!text.empty()) {
        std::size_t subpart = 0;
        const std::size_t length = wellFormedLength(text, &subpart);
        if (length > 0) {
            const std::string_view character = text.substr(0, length);
            const bool hidden = replaceControls && (isControl(character) || isBidiControl(character));
            result.append(hidden ? kReplacement : character);
            text.remove_prefix(length);
        } else {
            result.append(kReplacement);
            text.remove_prefix(subpart);
        }
    }
    return result;
}

} // namespace

std::string makeValidUtf8(std::string_view text) { return repaired(text, false); }

std::string displayableName(std::string_view text, std::size_t maxColumns) {
    // Far longer input cannot fit anyway: repairing all of a 50 MB value would be wasted work. The cut
    // falls before a character, not inside one.
    const bool cut = text.size() / 4 > maxColumns;
    std::size_t limit = cut ? maxColumns * 4 + 4 : text.size();
    if (cut) {
        while (limit > 0 && (static_cast<unsigned char>(text[limit]) & 0xC0) == 0x80) --limit;
    }
    std::string shown = repaired(text.substr(0, limit), true);
    if (!cut && displayWidth(shown) <= maxColumns) return shown;
    if (maxColumns == 0) return {};
    std::size_t used = 0;
    shown.resize(bytesWithin(shown, maxColumns - 1, &used));
    return shown + "\xE2\x80\xA6"; // …
}

std::size_t displayWidth(std::string_view text) {
    if (!validUtf8(text)) return text.size();
    std::size_t used = 0;
    bytesWithin(text, static_cast<std::size_t>(-1), &used);
    return used;
}

std::string paddedToWidth(std::string_view text, std::size_t width) {
    std::string result;
    std::size_t used = 0;
    if (validUtf8(text)) {
        result.assign(text.substr(0, bytesWithin(text, width, &used)));
    } else {
        result.assign(text.substr(0, width));
        used = result.size();
    }
    result.append(width - used, ' ');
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

std::string uppercasedUtf8(std::string_view text) {
    if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
        gchar* upper = g_utf8_strup(text.data(), static_cast<gssize>(text.size()));
        std::string result(upper);
        g_free(upper);
        return result;
    }
    std::string result(text);
    for (char& c : result) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return result;
}

} // namespace corvane
