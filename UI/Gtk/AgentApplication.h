#pragma once
// The menu-bar agent: one per session, a status item on the session bus, the popover, and one
// GLib main loop for the engine, D-Bus and GTK.

namespace corvane::ui {

// Runs the agent until quit or SIGTERM, SIGINT or SIGHUP; returns the process's exit status.
// A second agent in the same session opens the running one's popover and returns 0.
int runAgent(int argc, char** argv);

} // namespace corvane::ui
