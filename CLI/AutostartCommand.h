#pragma once
// The autostart / start-at-login command against a manager obtained only when one is needed.

#include "CLI/CommandLineInterface.h"
#include "Engine/Services.h"

#include <functional>

namespace corvane {

using LaunchAtLoginSource = Services::Of<LaunchAtStartup>;

void runAutostartCommand(const LaunchAtLoginSource& manager, const CommandLineInterface::Arguments& args,
                         std::ostream& out);

} // namespace corvane
