/*
 * Decides which processes the search text keeps. Search text and names go through the same
 * folding, then the folded name is searched for the folded text byte by byte, and a hit counts
 * when both its ends fall between whole characters. filteredProcesses makes one filter and runs it
 * over the list, so the names are folded on each call but the search text once.
 */
#include "UI/Views/ProcessNameFilter.h"

#include "Models/Utf8Text.h"

#include <glib.h>

namespace corvane::ui {

namespace {

// Takes ownership of a string GLib allocated: copies it, then releases it with g_free. Null gives
// an empty string, and g_free accepts null.
std::string takeGlibString(gchar* owned) {
    std::string text = owned ? owned : "";
    g_free(owned);
    return text;
}

// Composition comes last because lower-casing and folding can leave decomposed sequences. The
// lengths are passed along since a string_view need not end in NUL.
std::string foldedForSearch(std::string_view text) {
    const std::string valid = g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)
                                  ? std::string(text)
                                  : makeValidUtf8(text);
    // Locale-aware lower case first (Turkish dotless i), then full case folding (ß → ss).
    const std::string lower = lowercasedUtf8(valid);
    const std::string folded = takeGlibString(g_utf8_casefold(lower.data(), static_cast<gssize>(lower.size())));
    return takeGlibString(
        g_utf8_normalize(folded.data(), static_cast<gssize>(folded.size()), G_NORMALIZE_DEFAULT_COMPOSE));
}

// Characters that belong to the one before them: combining marks, joiners, variation selectors,
// emoji skin-tone modifiers.
bool continuesPreviousCharacter(gunichar c) {
    switch (g_unichar_type(c)) {
    case G_UNICODE_SPACING_MARK:
    case G_UNICODE_ENCLOSING_MARK:
    case G_UNICODE_NON_SPACING_MARK: return true;
    default: break;
    }
    return c == 0x200D || (c >= 0xFE00 && c <= 0xFE0F) || (c >= 0xE0100 && c <= 0xE01EF) ||
           (c >= 0x1F3FB && c <= 0x1F3FF);
}

// Tells whether a byte offset, which must lie on a character boundary, falls between whole
// sequences. Both ends of the text count. A thumbs-up with a skin tone is 4 + 4 bytes: a search
// for the plain thumbs-up ends at offset 4, where the modifier continues it, so that hit is
// refused.
bool startsCharacterSequence(const std::string& text, std::size_t position) {
    if (position == 0) return true;
    if (position >= text.size()) return true;
    if (continuesPreviousCharacter(g_utf8_get_char(text.data() + position))) return false;
    const char* previous = g_utf8_find_prev_char(text.data(), text.data() + position);
    return previous == nullptr || g_utf8_get_char(previous) != 0x200D;
}

} // namespace

// The member order matters: everything_ is declared first, so it is set by the time needle_ reads
// it.
ProcessNameFilter::ProcessNameFilter(std::string_view searchText)
    : everything_(searchText.empty()), needle_(everything_ ? std::string() : foldedForSearch(searchText)) {}

bool ProcessNameFilter::matches(std::string_view name) const {
    if (everything_) return true;
    // A search text that folds to nothing (NULs only) names no process.
    if (needle_.empty()) return false;
    const std::string haystack = foldedForSearch(name);
    if (needle_.size() > haystack.size()) return false;
    // A refused hit does not end the search, as a later one may fit. Stepping one byte is enough:
    // a needle in valid UTF-8 cannot match from the middle of a character.
    for (std::size_t at = haystack.find(needle_); at != std::string::npos; at = haystack.find(needle_, at + 1)) {
        if (startsCharacterSequence(haystack, at) && startsCharacterSequence(haystack, at + needle_.size()))
            return true;
    }
    return false;
}

std::vector<ProcessFootprint> filteredProcesses(const std::vector<ProcessFootprint>& processes,
                                                std::string_view searchText) {
    const ProcessNameFilter filter(searchText);
    std::vector<ProcessFootprint> shown;
    for (const auto& process : processes) {
        if (filter.matches(process.name)) shown.push_back(process);
    }
    return shown;
}

} // namespace corvane::ui
