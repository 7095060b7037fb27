#include "CLI/CommandLineInterface.h"
#include "UI/Gtk/AgentApplication.h"

#include <exception>
#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    try {
        if (argc < 2) return corvane::ui::runAgent(argc, argv);
        std::vector<std::string> arguments(argv, argv + argc);
        corvane::CommandLineInterface::run(arguments, std::cout);
    } catch (const std::exception& error) {
        std::cerr << "[Corvane] " << error.what() << '\n';
    }
    std::cout.flush();
    return 0;
}
