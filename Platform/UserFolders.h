#pragma once
// Where the user's per-account folders are: the Library folder (LaunchAgents lives there) and the
// configuration folder. Looked up on every call, so a changed environment is seen at once.

#include <memory>
#include <optional>
#include <string>

namespace corvane {

class UserFolders {
public:
    virtual ~UserFolders() = default;
    // None when it cannot be determined.
    virtual std::optional<std::string> libraryFolder() = 0;
    virtual std::optional<std::string> configFolder() = 0;
};

// The folders of the account running this process.
std::shared_ptr<UserFolders> systemUserFolders();

} // namespace corvane
