#include "UI/AgentModule.h"

#include "Platform/RunningExecutable.h"

#include <dlfcn.h>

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
    return {folder / kModuleName, folder.parent_path() / "lib" / "corvane" / kModuleName};
}

} // namespace

int runAgentModule(int argc, char** argv) {
    std::string failures;
    for (const auto& candidate : moduleCandidates()) {
        void* module = ::dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (module == nullptr) {
            const char* reason = ::dlerror();
            failures += "\n  " + (reason != nullptr ? std::string(reason) : candidate.string());
            continue;
        }
        using AgentMain = int (*)(int, char**);
        auto entry = reinterpret_cast<AgentMain>(::dlsym(module, kEntryName));
        if (entry == nullptr) {
            failures += "\n  " + candidate.string() + " has no " + kEntryName;
            continue;
        }
        // The module stays loaded: GTK and GLib keep state in it until the process ends.
        return entry(argc, argv);
    }
    std::cerr << "[Corvane] Cannot load the menu bar agent (" << kModuleName << "); run `corvane help` for the "
              << "command-line commands." << failures << std::endl;
    return 1;
}

} // namespace corvane::ui
