#pragma once
// Which charge limit is in force when the command line reports one.

#include "Engine/PlatformEngines.h"
#include "Engine/UserDefaults.h"

#include <cstdint>

namespace corvane {

// The stored limit where it is valid; otherwise the battery controller's own.
std::int64_t chargeLimitInForce(UserDefaults& defaults, PlatformEngines& platform);

} // namespace corvane
