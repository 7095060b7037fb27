/*
 * Hands reads and changes of the power profile to the platform's PowerProfiles and words each
 * outcome as one line; without that service a read gives a default state and a change is refused.
 */
#include "Subsystems/PowerProfileManager.h"

namespace corvane {

PowerProfileManagerEngine::PowerProfileManagerEngine(std::shared_ptr<PowerProfiles> profiles)
    : profiles_(std::move(profiles)) {}

PowerProfileState PowerProfileManagerEngine::current() { return profiles_ ? profiles_->read() : PowerProfileState{}; }

OperationResult PowerProfileManagerEngine::setProfile(const std::string& profile) {
    if (!profiles_) return {false, "Power profile not set: this system has no power profiles."};
    const OperationResult result = profiles_->set(profile);
    if (!result.success) return {false, "Power profile not set: " + result.message + "."};
    return {true, "Power profile set to " + profile + "."};
}

} // namespace corvane
