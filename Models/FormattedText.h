#pragma once
// printf-style formatting into a string, for the report, the status item and the views alike.

#include <string>

namespace corvane {

std::string formatted(const char* format, ...) __attribute__((format(printf, 1, 2)));

} // namespace corvane
