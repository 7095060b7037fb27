#pragma once
// The user's persisted settings: a small key store shared by the agent and the command line.

#include "Models/CorvaneTypes.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace corvane {

class UserFolders;

inline constexpr const char* kChargeLimitKey = "Corvane.ChargeLimitPercent";
inline constexpr const char* kMenuBarDisplayModeKey = "Corvane.MenuBarDisplayMode";
// 1 or 0; desktop notifications are on unless 0 is stored.
inline constexpr const char* kNotificationsKey = "Corvane.Notifications";

// "Failed to save <what>: <reason>." for a write that was refused.
std::string saveFailureMessage(const std::string& what, const OperationResult& refused);

class UserDefaults {
public:
    virtual ~UserDefaults() = default;
    // None when nothing usable is stored (missing, wrong type, unreadable store).
    virtual std::optional<std::int64_t> integerForKey(const std::string& key) = 0;
    virtual std::optional<std::string> stringForKey(const std::string& key) = 0;
    // Done with no message, or refused with why when the store could not be read or written; the store
    // is then left as it was.
    virtual OperationResult setInteger(const std::string& key, std::int64_t value) = 0;
    virtual OperationResult setString(const std::string& key, const std::string& value) = 0;
};

// A GLib key file, replaced atomically on each write; read-modify-write runs under an advisory
// lock on a sibling ".lock" file so concurrent writers of different keys keep each other's keys.
// Only a file that was read and found damaged is replaced (after a copy to ".corrupt", made only of
// this user's own file); one that cannot be read fails the write and reads as nothing stored: a
// symlink, FIFO, device or file over 1 MiB counts as unreadable, which a read says on stderr once per process
// for each cause (a write says it in its failure each time). No file is read or written through a
// symlink, and every file written has mode 0600. An empty path stands for a store whose place is
// unknown: nothing is stored, and writes fail saying so.
class FileUserDefaults final : public UserDefaults {
public:
    explicit FileUserDefaults(std::filesystem::path file);

    std::optional<std::int64_t> integerForKey(const std::string& key) override;
    std::optional<std::string> stringForKey(const std::string& key) override;
    OperationResult setInteger(const std::string& key, std::int64_t value) override;
    OperationResult setString(const std::string& key, const std::string& value) override;

    const std::filesystem::path& file() const { return file_; }

private:
    OperationResult update(const std::string& key, const std::string& value, bool asInteger);
    std::filesystem::path file_;
};

// <config folder>/corvane/settings.ini (the user folders' rules: $XDG_CONFIG_HOME, else an absolute
// $HOME, else the account's home, + /.config); empty when none is known. Resolved on each call.
std::filesystem::path standardSettingsFile();
// The same rule on the given folders.
std::filesystem::path standardSettingsFile(UserFolders& folders);
std::shared_ptr<UserDefaults> standardUserDefaults();

// The stored charge limit where it is valid (50 to 100), else none: the one engine start-up applies.
std::optional<std::int64_t> storedChargeLimit(UserDefaults& defaults);

// False only when notifications were turned off (0 stored); a missing or unreadable value leaves them on.
bool notificationsEnabled(UserDefaults& defaults);

} // namespace corvane
