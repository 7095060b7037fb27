/*
 * Passes the user interface the accessors for the engine and the event loop uncalled, so this call
 * builds neither itself.
 */
#include "App/AgentMode.h"

#include "App/LinuxServices.h"
#include "Engine/CorvaneEngine.h"
#include "UI/Gtk/AgentApplication.h"

namespace corvane::app {

int runAgent(int argc, char** argv) { return ui::runAgent(argc, argv, CorvaneEngine::shared, linuxServices().loop); }

} // namespace corvane::app
