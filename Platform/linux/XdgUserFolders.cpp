#include "Platform/linux/XdgUserFolders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <utility>
#include <vector>

namespace corvane {

namespace {

// The base-directory rules ignore relative paths.
std::optional<std::string> absolutePath(const char* value) {
    if (value == nullptr || value[0] != '/') return std::nullopt;
    return std::string(value);
}

} // namespace

std::optional<std::string> accountHomeFolder() {
    long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
        return std::nullopt;
    }
    return absolutePath(found->pw_dir);
}

XdgUserFolders::XdgUserFolders(HomeLookup accountHome) : accountHome_(std::move(accountHome)) {}

std::optional<std::string> XdgUserFolders::resolve(const char* variable, const char* underHome) {
    if (auto explicitFolder = absolutePath(std::getenv(variable))) return explicitFolder;
    auto home = absolutePath(std::getenv("HOME"));
    if (!home && accountHome_) home = accountHome_();
    if (!home) return std::nullopt;
    if (home->size() > 1 && home->back() == '/') home->pop_back();
    return *home + underHome;
}

std::optional<std::string> XdgUserFolders::libraryFolder() { return resolve("XDG_DATA_HOME", "/.local/share"); }

std::optional<std::string> XdgUserFolders::configFolder() { return resolve("XDG_CONFIG_HOME", "/.config"); }

std::shared_ptr<UserFolders> systemUserFolders() {
    static const auto folders = std::make_shared<XdgUserFolders>();
    return folders;
}

} // namespace corvane
