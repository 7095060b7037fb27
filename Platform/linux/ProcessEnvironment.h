#pragma once
// This process's own environment.

#include "Platform/Environment.h"

namespace corvane {

class ProcessEnvironment final : public Environment {
public:
    std::optional<std::string> variable(const std::string& name) override;
};

} // namespace corvane
