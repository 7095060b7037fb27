#pragma once
// The path of the executable this process runs; the platform layer implements it.

#include <optional>
#include <string>

namespace corvane {

// From /proc/self/exe; none when the link cannot be read.
std::optional<std::string> runningExecutablePath();

} // namespace corvane
