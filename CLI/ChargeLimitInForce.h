#pragma once
// Which charge limit is in force when the command line reports one.

#include "Engine/Services.h"
#include "Engine/UserDefaults.h"

#include <cstdint>

namespace corvane {

// The battery's threshold in force; else the stored limit where it is valid; else the controller's own.
std::int64_t chargeLimitInForce(UserDefaults& defaults, const Services::Of<BatteryPMUController>& battery);

} // namespace corvane
