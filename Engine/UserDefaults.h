#pragma once
// The user's persisted settings: a small key store shared by the agent and the command line.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace corvane {

inline constexpr const char* kChargeLimitKey = "Corvane.ChargeLimitPercent";
inline constexpr const char* kMenuBarDisplayModeKey = "Corvane.MenuBarDisplayMode";

class UserDefaults {
public:
    virtual ~UserDefaults() = default;
    // None when nothing usable is stored (missing, wrong type, unreadable store).
    virtual std::optional<std::int64_t> integerForKey(const std::string& key) = 0;
    virtual std::optional<std::string> stringForKey(const std::string& key) = 0;
    // False when the store could not be written; the other keys are kept either way.
    virtual bool setInteger(const std::string& key, std::int64_t value) = 0;
    virtual bool setString(const std::string& key, const std::string& value) = 0;
};

// A GLib key file, replaced atomically on each write; read-modify-write runs under an advisory
// lock on a sibling ".lock" file so concurrent writers of different keys keep each other's keys.
class FileUserDefaults final : public UserDefaults {
public:
    explicit FileUserDefaults(std::filesystem::path file);

    std::optional<std::int64_t> integerForKey(const std::string& key) override;
    std::optional<std::string> stringForKey(const std::string& key) override;
    bool setInteger(const std::string& key, std::int64_t value) override;
    bool setString(const std::string& key, const std::string& value) override;

    const std::filesystem::path& file() const { return file_; }

private:
    bool update(const std::string& key, const std::string& value, bool asInteger);
    std::filesystem::path file_;
};

// $XDG_CONFIG_HOME/corvane/settings.ini, else ~/.config/corvane/settings.ini; resolved on each call.
std::filesystem::path standardSettingsFile();
std::shared_ptr<UserDefaults> standardUserDefaults();

} // namespace corvane
