#pragma once
// UTF-8 repair and case mapping for names that come from the kernel or from devices.

#include <string>
#include <string_view>

namespace corvane {

// The text up to its first NUL, with each invalid UTF-8 sequence (each maximal subpart) replaced by one U+FFFD.
std::string makeValidUtf8(std::string_view text);

// makeValidUtf8, then every control character (C0, DEL, C1) becomes one U+FFFD as well, so that a
// name shown to the user can neither break a line nor reach the terminal as an escape sequence.
std::string displayableName(std::string_view text);

// Unicode lower case of UTF-8 text; text that is not valid UTF-8 lower-cases as ASCII.
std::string lowercasedUtf8(std::string_view text);

// Unicode upper case of UTF-8 text; text that is not valid UTF-8 upper-cases as ASCII.
std::string uppercasedUtf8(std::string_view text);

} // namespace corvane
