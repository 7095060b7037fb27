#pragma once
// Privileged actions on Linux: in-process when root, else `pkexec corvane-helper VERB …`.

#include "Helper/HelperVerbs.h"
#include "Platform/CommandRunner.h"
#include "Platform/PrivilegedActions.h"

#include <memory>
#include <string>

namespace corvane {

class LinuxPrivilegedActions final : public PrivilegedActions {
public:
    // asRoot: act in-process on roots; else run helperPath through pkexecPath.
    LinuxPrivilegedActions(std::shared_ptr<CommandRunner> runner, bool asRoot, std::string helperPath,
                           std::string pkexecPath = "/usr/bin/pkexec", helper::Roots roots = {});

    OperationResult perform(const std::vector<std::string>& words) override;

private:
    std::shared_ptr<CommandRunner> runner_;
    bool asRoot_;
    std::string helperPath_;
    std::string pkexecPath_;
    helper::Roots roots_;
};

// The helper installed beside the running executable ("corvane-helper").
std::string privilegedHelperPath();

} // namespace corvane
