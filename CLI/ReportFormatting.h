#pragma once
// printf-style formatting into a string, and fixed-width text columns counted in characters.

#include <cstddef>
#include <string>
#include <string_view>

namespace corvane {

std::string formatted(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Pads with spaces or cuts to exactly width characters (UTF-8 code points; bytes when the
// text is not valid UTF-8).
std::string paddedOrCut(std::string_view text, std::size_t width);

} // namespace corvane
