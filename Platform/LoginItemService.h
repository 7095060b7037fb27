#pragma once
// Registration of the application as an item the desktop session starts at login.

#include "Models/CorvaneTypes.h"

#include <optional>
#include <string>

namespace corvane {

// Same numbering as the ServiceManagement status it stands for.
enum class LoginItemStatus { notRegistered = 0, enabled = 1, requiresApproval = 2, notFound = 3 };

class LoginItemService {
public:
    virtual ~LoginItemService() = default;
    virtual LoginItemStatus status() = 0;
    // Why registering or unregistering cannot even be attempted here (for example, no folder to hold the
    // item); none when it can. Callers ask first so that nothing is left half-done.
    virtual std::optional<std::string> unavailableReason() = 0;
    // Done when the change took effect, else refused with why not; a refused change leaves things as
    // they were. Unregistering what is not registered is no change and is done.
    virtual OperationResult registerService() = 0;
    virtual OperationResult unregisterService() = 0;
};

} // namespace corvane
