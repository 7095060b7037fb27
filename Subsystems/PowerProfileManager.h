#pragma once
// The system power profile the presets set and the power tab shows.

#include "Platform/PowerProfiles.h"

#include <memory>

namespace corvane {

// What the engine and the presets ask of the power profile.
class PowerProfileManager {
public:
    virtual ~PowerProfileManager() = default;
    virtual PowerProfileState current() = 0;
    // (true, "Power profile set to <profile>.") or (false, "Power profile not set: <reason>.").
    virtual OperationResult setProfile(const std::string& profile) = 0;
};

class PowerProfileManagerEngine final : public PowerProfileManager {
public:
    static PowerProfileManagerEngine& shared();
    explicit PowerProfileManagerEngine(std::shared_ptr<PowerProfiles> profiles);

    PowerProfileState current() override;
    OperationResult setProfile(const std::string& profile) override;

private:
    std::shared_ptr<PowerProfiles> profiles_;
};

} // namespace corvane
