/*
 * Finds the user's data and config folders from the environment. resolve() takes the XDG variable
 * if it is absolute, then HOME, then the account lookup, and appends the default subfolder only to
 * a home folder. Nothing is cached, so each call sees the environment as it is then.
 */
#include "Platform/linux/XdgUserFolders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <utility>
#include <vector>

namespace corvane {

namespace {

// The base-directory rules ignore relative paths.
std::optional<std::string> absolutePath(const std::optional<std::string>& value) {
    if (!value || value->empty() || value->front() != '/') return std::nullopt;
    return value;
}

} // namespace

std::optional<std::string> accountHomeFolder() {
    long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf returns -1 when the system sets no limit, hence the fixed size.
    std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    // An unknown user id is not an error: the call returns 0 and leaves found null, so both are
    // tested.
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
        return std::nullopt;
    }
    if (found->pw_dir == nullptr) return std::nullopt;
    // pw_dir points into buffer, so it is copied into a string before the buffer goes.
    return absolutePath(std::string(found->pw_dir));
}

XdgUserFolders::XdgUserFolders(std::shared_ptr<Environment> environment, HomeLookup accountHome)
    : environment_(std::move(environment)), accountHome_(std::move(accountHome)) {}

std::optional<std::string> XdgUserFolders::resolve(const char* variable, const char* underHome) {
    if (auto explicitFolder = absolutePath(environment_->variable(variable))) return explicitFolder;
    auto home = absolutePath(environment_->variable("HOME"));
    if (!home && accountHome_) home = accountHome_();
    if (!home) return std::nullopt;
    // Keeps "/home/a/" from giving "/home/a//.config"; a lone "/" stays, since it is the whole
    // path.
    if (home->size() > 1 && home->back() == '/') home->pop_back();
    return *home + underHome;
}

std::optional<std::string> XdgUserFolders::libraryFolder() { return resolve("XDG_DATA_HOME", "/.local/share"); }

std::optional<std::string> XdgUserFolders::configFolder() { return resolve("XDG_CONFIG_HOME", "/.config"); }

} // namespace corvane
