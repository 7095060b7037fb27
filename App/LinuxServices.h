#pragma once
// The composition root on Linux: every service built once, on this system's implementations.

#include "Engine/Services.h"

namespace corvane::app {

// The services of this process; each platform engine is its class's shared() instance.
const Services& linuxServices();

} // namespace corvane::app
