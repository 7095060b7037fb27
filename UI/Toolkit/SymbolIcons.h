#pragma once
// Symbol names, as the views and the status item use them, mapped to freedesktop icon names.
// Every icon is symbolic so the panel and the popover tint it with the text colour; where the
// installed themes have nothing that fits, the name is one of our own ("corvane-…") under icons/.

#include <string>
#include <string_view>
#include <vector>

namespace corvane::ui {

struct SymbolIcon {
    std::string_view symbol;
    std::string_view iconName;
};

// The whole table, one row per symbol name.
const std::vector<SymbolIcon>& symbolIconTable();
// The icon name for a symbol; empty when the symbol is not in the table (the caller shows no image).
std::string iconNameForSymbol(const std::string& symbol);

} // namespace corvane::ui
