#pragma once
// Which charge limit is in force when the command line reports one.

#include "Engine/Services.h"
#include "Engine/UserDefaults.h"

#include <cstdint>

namespace corvane {

// The stored limit where it is valid; otherwise the battery controller's own, which is obtained
// only then.
std::int64_t chargeLimitInForce(UserDefaults& defaults, const Services::Of<BatteryPMUController>& battery);

} // namespace corvane
