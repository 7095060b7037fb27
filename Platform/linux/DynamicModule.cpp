/*
 * Loads a shared library and looks up one entry point in it; the library stays loaded afterwards,
 * because the returned pointer leads into its code.
 */
#include "Platform/LoadableModule.h"

#include <dlfcn.h>

namespace corvane {

LoadedModuleEntry loadModuleEntry(const std::string& path, const std::string& entryName) {
    void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        const char* reason = ::dlerror();
        return {.failure = reason != nullptr ? std::string(reason) : path};
    }
    auto entry = reinterpret_cast<ModuleEntry>(::dlsym(module, entryName.c_str()));
    if (entry == nullptr) return {.failure = path + " has no " + entryName};
    return {.entry = entry};
}

} // namespace corvane
