/*
 * Keeps one process-wide handle to the platform engines behind a mutex, creating the system ones
 * on first request and again after a null install.
 */
#include "Engine/PlatformEngines.h"

#include <mutex>

namespace corvane {

// Defined beside the real platform engines' binding.
std::shared_ptr<PlatformEngines> makeSystemPlatformEngines();

namespace {

std::mutex bindingMutex;
std::shared_ptr<PlatformEngines>& binding() {
    static std::shared_ptr<PlatformEngines> engines;
    return engines;
}

} // namespace

std::shared_ptr<PlatformEngines> sharedPlatformEnginesHandle() {
    std::lock_guard lock(bindingMutex);
    auto& engines = binding();
    if (!engines) engines = makeSystemPlatformEngines();
    return engines;
}

// The temporary handle ends here, so the reference stays valid only while the binding or another
// handle keeps the engines alive.
PlatformEngines& sharedPlatformEngines() { return *sharedPlatformEnginesHandle(); }

void installSharedPlatformEngines(std::shared_ptr<PlatformEngines> engines) {
    std::lock_guard lock(bindingMutex);
    binding() = std::move(engines);
}

} // namespace corvane
