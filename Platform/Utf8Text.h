#pragma once
// UTF-8 repair and case mapping for names that come from the kernel or from devices.

#include <string>
#include <string_view>

namespace corvane {

// The text with every invalid UTF-8 sequence replaced by U+FFFD; embedded NULs are kept out.
std::string makeValidUtf8(std::string_view text);

// Unicode lower case of UTF-8 text; text that is not valid UTF-8 lower-cases as ASCII.
std::string lowercasedUtf8(std::string_view text);

} // namespace corvane
