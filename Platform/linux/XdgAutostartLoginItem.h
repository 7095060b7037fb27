#pragma once
// The login item as an XDG autostart entry: <config folder>/autostart/com.corvane.app.desktop, whose
// Exec starts the running executable when the desktop session begins. Registered means a regular file
// there (not a symlink) that a session would start and that runs an executable named corvane; it is
// written whole and never through a symlink.

#include "Platform/LoginItemService.h"
#include "Platform/UserFolders.h"

#include <functional>
#include <memory>

namespace corvane {

// One Exec argument quoted as desktop entries require: always in double quotes, with the characters
// special inside them backslash-escaped and '%' doubled so no field code is seen.
std::string desktopEntryQuoted(const std::string& argument);

class XdgAutostartLoginItem final : public LoginItemService {
public:
    using PathSource = std::function<std::optional<std::string>()>;
    XdgAutostartLoginItem(std::shared_ptr<UserFolders> folders, PathSource executablePath);

    LoginItemStatus status() override;
    std::optional<std::string> unavailableReason() override;
    OperationResult registerService() override;
    OperationResult unregisterService() override;

    std::optional<std::string> entryPath();

private:
    std::shared_ptr<UserFolders> folders_;
    PathSource executablePath_;
};

} // namespace corvane
