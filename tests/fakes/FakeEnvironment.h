#pragma once
// An environment that holds exactly the variables the test puts in it.

#include "Platform/Environment.h"

#include <map>
#include <string>

namespace corvane::testing {

class FakeEnvironment final : public Environment {
public:
    std::map<std::string, std::string> variables;

    // Sets the variable, or with none unsets it.
    void put(const std::string& name, const std::optional<std::string>& value) {
        if (value)
            variables[name] = *value;
        else
            variables.erase(name);
    }
    std::optional<std::string> variable(const std::string& name) override {
        const auto found = variables.find(name);
        if (found == variables.end()) return std::nullopt;
        return found->second;
    }
};

} // namespace corvane::testing
