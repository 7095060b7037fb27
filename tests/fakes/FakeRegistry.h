/*
 * Answers registry lookups from two public fields that the test fills in directly.
 */
#pragma once

#include "Platform/Registry.h"

#include <map>

namespace corvane::testing {

class FakeRegistry final : public Registry {
public:
    std::map<std::string, std::vector<RegistryEntry>> classes; // absent class: the match fails
    std::optional<std::vector<PropertyValue>> powerSources;

    std::optional<RegistryEntry> matchingService(const std::string& className) override {
        auto it = classes.find(className);
        // A class present with no entries also gives nullopt here, as there is no first entry to
        // return.
        if (it == classes.end() || it->second.empty()) return std::nullopt;
        return it->second.front();
    }
    std::optional<std::vector<RegistryEntry>> matchingServices(const std::string& className) override {
        auto it = classes.find(className);
        // Only an absent class fails here; one present with no entries gives an empty list.
        if (it == classes.end()) return std::nullopt;
        return it->second;
    }
    std::optional<std::vector<PropertyValue>> powerSourceDescriptions() override { return powerSources; }
};

} // namespace corvane::testing
