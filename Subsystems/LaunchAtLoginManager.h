#pragma once
// Launch at login through two mechanisms at once, either one enough: the login-item registration and a
// per-user LaunchAgent property list loaded with launchctl. Enabling and disabling change both files or
// neither; launchctl's outcome is not looked at.

#include "Models/CorvaneTypes.h"
#include "Platform/CommandRunner.h"
#include "Platform/LoginItemService.h"
#include "Platform/UserFolders.h"
#include "Platform/WholeFiles.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace corvane {

// What the engine and the command line ask of launch at login.
class LaunchAtStartup {
public:
    virtual ~LaunchAtStartup() = default;

    virtual bool isLaunchAtStartupEnabled() = 0;
    virtual OperationResult setLaunchAtStartup(bool enabled) = 0;
};

class LaunchAtLoginManager final : public LaunchAtStartup {
public:
    static constexpr const char* bundleId = "com.corvane.app";
    using PathSource = std::function<std::optional<std::string>()>;

    static LaunchAtLoginManager& shared();

    // executablePath: the running executable; used in the property list only when it lies in an
    // application bundle (holds ".app"), else the installed location is named.
    LaunchAtLoginManager(std::shared_ptr<CommandRunner> runner, std::shared_ptr<LoginItemService> loginItem,
                         std::shared_ptr<UserFolders> folders, PathSource executablePath);
    LaunchAtLoginManager(const LaunchAtLoginManager&) = delete;
    LaunchAtLoginManager& operator=(const LaunchAtLoginManager&) = delete;

    // The login item is registered (here: an autostart entry that starts Corvane); only without a login
    // item service, a regular file at launchAgentPath.
    bool isLaunchAtStartupEnabled() override;
    // Enabling and disabling run one at a time across processes, under a lock in <config>/corvane.
    OperationResult setLaunchAtStartup(bool enabled) override;
    OperationResult enableLaunchAtStartup();
    OperationResult disableLaunchAtStartup();

    // <Library>/LaunchAgents/com.corvane.app.plist; none when the Library folder is unknown.
    std::optional<std::string> launchAgentPath();
    // The LaunchAgent text for a given executable path (escaped here for XML).
    static std::string launchAgentPropertyList(const std::string& executablePath);

    const std::string launchAgentPlistName = "com.corvane.app.plist";

private:
    OperationResult lockChanges(std::unique_ptr<CrossProcessLock>& lock);
    std::string runCommand(const std::string& launchPath, const std::vector<std::string>& arguments);
    std::string chosenExecutablePath();

    std::shared_ptr<CommandRunner> runner_;
    std::shared_ptr<LoginItemService> loginItem_;
    std::shared_ptr<UserFolders> folders_;
    PathSource executablePath_;
};

} // namespace corvane
