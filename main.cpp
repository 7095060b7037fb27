#include "CLI/CommandLineInterface.h"

#include <exception>
#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    try {
        if (argc < 2) {
            // The menu-bar agent joins here once it exists.
            return 0;
        }
        std::vector<std::string> arguments(argv, argv + argc);
        corvane::CommandLineInterface::run(arguments, std::cout);
    } catch (const std::exception& error) {
        std::cerr << "[Corvane] " << error.what() << '\n';
    }
    std::cout.flush();
    return 0;
}
