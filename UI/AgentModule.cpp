#include "UI/AgentModule.h"

#include "Platform/LoadableModule.h"
#include "Platform/RunningExecutable.h"

#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

namespace corvane::ui {

namespace {

constexpr const char* kModuleName = "libcorvane-agent.so";
constexpr const char* kEntryName = "corvane_agent_main";

// Only where the executable lives is searched, never the working directory or a variable's folder.
std::vector<std::filesystem::path> moduleCandidates() {
    const auto executable = runningExecutablePath();
    if (!executable) return {};
    const auto folder = std::filesystem::path(*executable).parent_path();
    return {folder / kModuleName, folder.parent_path() / CORVANE_MODULE_DIR / kModuleName};
}

} // namespace

int runAgentModule(int argc, char** argv) {
    std::string failures;
    for (const auto& candidate : moduleCandidates()) {
        const LoadedModuleEntry loaded = loadModuleEntry(candidate.string(), kEntryName);
        if (loaded.entry == nullptr) {
            failures += "\n  " + loaded.failure;
            continue;
        }
        // The module stays loaded: GTK and GLib keep state in it until the process ends.
        return loaded.entry(argc, argv);
    }
    std::cerr << "[Corvane] Cannot load the menu bar agent (" << kModuleName << "); run `corvane help` for the "
              << "command-line commands." << failures << std::endl;
    return 1;
}

} // namespace corvane::ui
