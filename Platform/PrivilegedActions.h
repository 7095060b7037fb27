#pragma once
// What needs root: one fixed verb with checked words, done directly when this process is root,
// else through the privileged helper started with pkexec (authorised by polkit).

#include "Models/CorvaneTypes.h"

#include <memory>
#include <string>
#include <vector>

namespace corvane {

class PrivilegedActions {
public:
    virtual ~PrivilegedActions() = default;
    // Success (with what the verb reports, such as the wake-on-LAN modes set before), or why not, as
    // a phrase for "Failed to …: <phrase>." ("not authorised", the kernel's refusal, "the privileged
    // helper is not installed").
    virtual OperationResult perform(const std::vector<std::string>& words) = 0;
};

std::shared_ptr<PrivilegedActions> systemPrivilegedActions();

} // namespace corvane
