#pragma once
// Fixed-width text columns counted in terminal columns.

#include "Models/FormattedText.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace corvane {

// Pads with spaces or cuts to exactly width display columns (a wide character takes two, a combining
// one none; bytes when the text is not valid UTF-8).
std::string paddedOrCut(std::string_view text, std::size_t width);

} // namespace corvane
