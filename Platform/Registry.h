#pragma once
// The hardware registry and power-source information (IOKit stand-in).

#include "Platform/PropertyValue.h"

#include <optional>
#include <string>
#include <vector>

namespace corvane {

struct RegistryEntry {
    std::string name;                             // registry name of the entry
    std::optional<PropertyDictionary> properties; // none when the properties cannot be read
};

class Registry {
public:
    virtual ~Registry() = default;
    // First entry of a class ("AppleSmartBattery"), or none.
    virtual std::optional<RegistryEntry> matchingService(const std::string& className) = 0;
    // Every entry of a class ("IOBlockStorageDriver", "IOUSBHostDevice"); none when the match fails.
    virtual std::optional<std::vector<RegistryEntry>> matchingServices(const std::string& className) = 0;
    // The power-source snapshot's descriptions in list order; none when snapshot or list is missing.
    // A description that is not a dictionary is passed through so callers can skip it.
    virtual std::optional<std::vector<PropertyValue>> powerSourceDescriptions() = 0;
};

} // namespace corvane
