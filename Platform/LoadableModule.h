#pragma once
// Code loaded at run time: the agent's module, which alone brings the display toolkit.

#include <string>

namespace corvane {

using ModuleEntry = int (*)(int argc, char** argv);

struct LoadedModuleEntry {
    ModuleEntry entry = nullptr; // null when the module or its entry point could not be loaded
    std::string failure;         // why, when it could not
};

// Loads the module at `path` (resolving all its symbols now) and finds the entry point `entryName`.
// A module that loads stays loaded until the process ends.
LoadedModuleEntry loadModuleEntry(const std::string& path, const std::string& entryName);

} // namespace corvane
