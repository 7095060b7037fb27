#pragma once
// The command-line mode, composed on this system's services.

#include <ostream>
#include <string>
#include <vector>

namespace corvane::app {

// Full argument vector, element 0 the program path; returns the process's exit status.
int runCommandLine(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err);

} // namespace corvane::app
