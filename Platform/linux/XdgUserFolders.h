#pragma once
// The XDG base directories: $XDG_DATA_HOME stands for the Library folder, $XDG_CONFIG_HOME for the
// configuration folder, each falling back to its place under the home folder ($HOME, else the account's).
// A relative or empty value, of HOME as of the XDG variables, is ignored.

#include "Platform/Environment.h"
#include "Platform/UserFolders.h"

#include <functional>

namespace corvane {

// The home folder recorded for the current user id; none when there is no such account.
std::optional<std::string> accountHomeFolder();

class XdgUserFolders final : public UserFolders {
public:
    using HomeLookup = std::function<std::optional<std::string>()>;
    explicit XdgUserFolders(std::shared_ptr<Environment> environment, HomeLookup accountHome = accountHomeFolder);

    std::optional<std::string> libraryFolder() override;
    std::optional<std::string> configFolder() override;

private:
    std::optional<std::string> resolve(const char* variable, const char* underHome);

    std::shared_ptr<Environment> environment_;
    HomeLookup accountHome_;
};

} // namespace corvane
