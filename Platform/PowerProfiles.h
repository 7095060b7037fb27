#pragma once
// The system's power profile: the profile daemon where it runs, else the firmware's platform profile.

#include "Models/CorvaneTypes.h"

#include <optional>
#include <string>
#include <vector>

namespace corvane {

enum class PowerProfileSource { none, daemon, firmware };

struct PowerProfileState {
    PowerProfileSource source = PowerProfileSource::none;
    std::string active; // in the daemon's words: "power-saver", "balanced", "performance"
};

class PowerProfiles {
public:
    virtual ~PowerProfiles() = default;
    virtual PowerProfileState read() = 0;
    // profile in the daemon's words; the firmware's own names are mapped.
    virtual OperationResult set(const std::string& profile) = 0;
};

} // namespace corvane
