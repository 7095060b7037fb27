// The agent's entry point, in a module of its own: the command line never loads GTK and the
// libraries it brings, whose loading alone cost more CPU than a whole status report.
#include "App/AgentMode.h"

extern "C" __attribute__((visibility("default"))) int corvane_agent_main(int argc, char** argv) {
    return corvane::app::runAgent(argc, argv);
}
