#pragma once
// Names that come from other programs (process names), made fit to show on one line.

#include <string>
#include <string_view>

namespace corvane::ui {

// Each control character (C0, DEL, C1) becomes U+FFFD, so a tab or line break in a name cannot
// break a one-line row. The engine has already repaired invalid UTF-8.
std::string shownName(std::string_view name);

} // namespace corvane::ui
