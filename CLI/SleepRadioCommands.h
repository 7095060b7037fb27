#pragma once
// The zero-dark-wake and awdl commands against an engine obtained only when one is needed.

#include "CLI/CommandLineInterface.h"
#include "Subsystems/SleepRadioOptimizer.h"

#include <functional>

namespace corvane {

using SleepRadioEngineSource = std::function<SleepRadioOptimizerEngine&()>;

void runZeroDarkWakeCommand(const SleepRadioEngineSource& engine, const CommandLineInterface::Arguments& args,
                            std::ostream& out);
void runAWDLCommand(const SleepRadioEngineSource& engine, const CommandLineInterface::Arguments& args,
                    std::ostream& out);

} // namespace corvane
