/*
 * Looks variables up with getenv and keeps an unset one (none) apart from an empty one.
 */
#include "Platform/linux/ProcessEnvironment.h"

#include <cstdlib>

namespace corvane {

std::optional<std::string> ProcessEnvironment::variable(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

} // namespace corvane
