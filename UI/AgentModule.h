#pragma once
// Starts the menu-bar agent from its module, loaded only when the agent runs.

namespace corvane::ui {

// Loads the agent's module from beside the executable (or from its installed folder, lib/corvane or
// lib/<triplet>/corvane, beside its bin folder)
// and runs the agent; returns the process's exit status, 1 with a message when the module is missing.
int runAgentModule(int argc, char** argv);

} // namespace corvane::ui
