#include "CLI/CommandLineInterface.h"

#include <exception>
#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    int status = 0;
    try {
        if (argc < 2) {
            // The menu-bar agent joins here once it exists.
            return 0;
        }
        std::vector<std::string> arguments(argv, argv + argc);
        status = corvane::CommandLineInterface::runWithExitStatus(arguments, std::cout, std::cerr);
    } catch (const std::exception& error) {
        std::cerr << "[Corvane] " << error.what() << '\n';
    }
    std::cout.flush();
    return status;
}
