#pragma once
// Parsing rules shared by every command-line handler.

#include "Models/CorvaneTypes.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvane {

// Unicode lower-case mapping of UTF-8 text; bytes that are not valid UTF-8 lower-case as ASCII.
std::string lowercased(std::string_view text);

// Optional leading '+' or '-', then decimal digits only, within the type's range.
std::optional<std::int32_t> parsePid(std::string_view text);
std::optional<std::int64_t> parsePercent(std::string_view text);

} // namespace corvane
