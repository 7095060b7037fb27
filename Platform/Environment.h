#pragma once
// The process's environment variables, as the user-folder rules read them.

#include <optional>
#include <string>

namespace corvane {

class Environment {
public:
    virtual ~Environment() = default;
    // None when the variable is not set.
    virtual std::optional<std::string> variable(const std::string& name) = 0;
};

} // namespace corvane
