/*
 * Starts the agent when run without arguments and the command line mode otherwise; an exception
 * from either becomes a message on stderr and exit status 1.
 */
#include "App/CommandLineMode.h"
#include "UI/AgentModule.h"

#include <exception>
#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    int status = 0;
    try {
        if (argc < 2) return corvane::ui::runAgentModule(argc, argv);
        std::vector<std::string> arguments(argv, argv + argc);
        status = corvane::app::runCommandLine(arguments, std::cout, std::cerr);
    } catch (const std::exception& error) {
        std::cerr << "[Corvane] " << error.what() << '\n';
        status = 1;
    }
    // Only the command line and exception paths get here; the agent returns from inside the try.
    std::cout.flush();
    return status;
}
