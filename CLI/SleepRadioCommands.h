#pragma once
// The zero-dark-wake and awdl commands against an engine obtained only when one is needed.

#include "CLI/CommandLineInterface.h"
#include "Engine/Services.h"

#include <functional>

namespace corvane {

using SleepRadioEngineSource = Services::Of<SleepRadioOptimizer>;

void runZeroDarkWakeCommand(const SleepRadioEngineSource& engine, const CommandLineInterface::Arguments& args,
                            std::ostream& out);
void runAWDLCommand(const SleepRadioEngineSource& engine, const CommandLineInterface::Arguments& args,
                    std::ostream& out);

} // namespace corvane
