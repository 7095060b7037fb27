#pragma once
// The menu-bar agent: one per session, a status item on the session bus, the popover, and one
// GLib main loop for the engine, D-Bus and GTK.

#include <functional>
#include <memory>

namespace corvane {
class CorvaneEngine;
class EventLoop;
} // namespace corvane

namespace corvane::ui {

// Runs the agent until quit or SIGTERM, SIGINT or SIGHUP; returns the process's exit status.
// A second agent in the same session opens the running one's popover and returns 0. The engine
// and the main loop are obtained once the display and the session bus are reached.
int runAgent(int argc, char** argv, std::function<CorvaneEngine&()> engine,
             std::function<std::shared_ptr<EventLoop>()> loop);

} // namespace corvane::ui
