/*
 * Builds a command-line interface for one invocation and returns its exit status; the engine goes
 * in as an accessor, not as a built object.
 */
#include "App/CommandLineMode.h"

#include "App/LinuxServices.h"
#include "CLI/CommandLineInterface.h"
#include "Engine/CorvaneEngine.h"

namespace corvane::app {

int runCommandLine(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err) {
    CommandLineInterface cli(linuxServices(), CorvaneEngine::shared);
    return cli.runWithExitStatus(arguments, out, err);
}

} // namespace corvane::app
