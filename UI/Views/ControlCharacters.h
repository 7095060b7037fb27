#pragma once
// Names from processes, machines and devices as the tabs show them.

#include <string>
#include <string_view>

namespace corvane::ui {

// Valid UTF-8 with every control character (C0, DEL, C1) shown as U+FFFD, so a name with a tab,
// a line break or an escape sequence stays one plain line.
std::string replaceControlCharacters(std::string_view name);

} // namespace corvane::ui
