#pragma once
// The menu-bar agent, composed on this system's services; built into the agent's module.

namespace corvane::app {

// Runs the agent until it quits; returns the process's exit status.
int runAgent(int argc, char** argv);

} // namespace corvane::app
