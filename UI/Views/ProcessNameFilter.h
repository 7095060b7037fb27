#pragma once
// The threads tab's filter: which process names a search text matches.

#include "Models/CorvaneTypes.h"

#include <string>
#include <string_view>
#include <vector>

namespace corvane::ui {

// Case-insensitive substring match of whole characters: both texts are lower-cased for the
// current locale, case-folded and composed (NFC) before the search, so "SAFARI" and "fari" find
// "Safari", "STRASSE" finds "Straße", and a decomposed "é" finds a composed one. A match may not
// start or end inside a character sequence (a base letter and its combining marks, emoji joined by
// ZWJ or with a modifier). Text that is not valid UTF-8 is repaired first. The search text is
// folded once, when the filter is made.
class ProcessNameFilter {
public:
    explicit ProcessNameFilter(std::string_view searchText);

    bool matches(std::string_view name) const;

private:
    bool everything_;
    std::string needle_;
};

// `processes` in their order, those whose name the search text matches; all of them when it is empty.
std::vector<ProcessFootprint> filteredProcesses(const std::vector<ProcessFootprint>& processes,
                                                std::string_view searchText);

} // namespace corvane::ui
