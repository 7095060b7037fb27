#include "Engine/UserDefaults.h"

#include "Platform/UserFolders.h"
#include "Platform/WholeFiles.h"

#include <glib.h>

#include <iostream>
#include <mutex>
#include <set>

namespace corvane {

namespace {

constexpr const char* kGroup = "Defaults";

struct KeyFile {
    GKeyFile* file = g_key_file_new();
    ~KeyFile() { g_key_file_free(file); }
};

enum class LoadOutcome { loaded, missing, corrupt, unreadable };

struct Loaded {
    LoadOutcome outcome = LoadOutcome::missing;
    std::string bytes;  // what was read, kept for the copy of a damaged file
    std::string reason; // why it could not be read
    bool ours = false;  // this user's own file with no other name: one whose copy leaks nothing
};

// An empty file is as good as a missing one; anything that is not a UTF-8 key file counts as corrupt. A
// symlink, FIFO, device or oversized file is unreadable: never followed, opened for reading or replaced.
Loaded load(const std::filesystem::path& path, KeyFile& keys) {
    if (path.empty()) return {};
    auto read = readWholeFile(path.string());
    if (read.outcome == WholeFileRead::Outcome::missing) return {};
    if (read.outcome == WholeFileRead::Outcome::failed) return {LoadOutcome::unreadable, {}, std::move(read.reason)};
    const std::string& data = read.bytes;
    if (data.empty()) return {};
    // The file is written as UTF-8 text; anything else was damaged on the way.
    const bool parsed =
        g_utf8_validate(data.data(), static_cast<gssize>(data.size()), nullptr) &&
        g_key_file_load_from_data(keys.file, data.data(), data.size(), G_KEY_FILE_KEEP_COMMENTS, nullptr);
    return {parsed ? LoadOutcome::loaded : LoadOutcome::corrupt, std::move(read.bytes), {}, read.ours};
}

OperationResult notSaved(std::string reason) { return OperationResult::refused(std::move(reason)); }

// Read as the defaults, said once per process for each cause: the agent reads its settings again on every use,
// and the same words each time would bury the rest of its log.
void reportUnreadable(const std::string& reason) {
    static std::mutex mutex;
    static std::set<std::string> reported;
    const std::lock_guard guard(mutex);
    if (!reported.insert(reason).second) return;
    std::cerr << "[Corvane] Settings not read: " << reason << ", so it was left as it is and the defaults apply.\n";
}

// For a read: what is stored, or nothing (the defaults), saying so once where the store cannot be read.
bool loadForReading(const std::filesystem::path& path, KeyFile& keys) {
    const Loaded loaded = load(path, keys);
    if (loaded.outcome == LoadOutcome::unreadable) reportUnreadable(loaded.reason);
    return loaded.outcome == LoadOutcome::loaded;
}

} // namespace

FileUserDefaults::FileUserDefaults(std::filesystem::path file) : file_(std::move(file)) {}

std::optional<std::int64_t> FileUserDefaults::integerForKey(const std::string& key) {
    KeyFile keys;
    if (!loadForReading(file_, keys)) return std::nullopt;
    gchar* raw = g_key_file_get_value(keys.file, kGroup, key.c_str(), nullptr);
    if (raw == nullptr) return std::nullopt;
    gint64 value = 0;
    // Whole text must be a decimal integer; "60%" or "sixty" is a value of another type.
    const bool ok = g_ascii_string_to_signed(raw, 10, G_MININT64, G_MAXINT64, &value, nullptr);
    g_free(raw);
    if (!ok) return std::nullopt;
    return static_cast<std::int64_t>(value);
}

std::optional<std::string> FileUserDefaults::stringForKey(const std::string& key) {
    KeyFile keys;
    if (!loadForReading(file_, keys)) return std::nullopt;
    gchar* raw = g_key_file_get_string(keys.file, kGroup, key.c_str(), nullptr);
    if (raw == nullptr) return std::nullopt;
    std::string value(raw);
    g_free(raw);
    return value;
}

OperationResult FileUserDefaults::setInteger(const std::string& key, std::int64_t value) {
    return update(key, std::to_string(value), true);
}

OperationResult FileUserDefaults::setString(const std::string& key, const std::string& value) {
    return update(key, value, false);
}

OperationResult FileUserDefaults::update(const std::string& key, const std::string& value, bool asInteger) {
    if (file_.empty()) return notSaved("the user's config folder could not be determined");
    const auto folder = file_.parent_path();
    if (auto made = makeFolders(folder.string(), 0700); !made) return made;

    const CrossProcessLock lock(std::filesystem::path(file_).concat(".lock").string());
    if (!lock.held()) return notSaved(lock.failure());

    KeyFile keys;
    const Loaded loaded = load(file_, keys);
    // Unread is not empty: writing now would lose the keys and comments it holds.
    if (loaded.outcome == LoadOutcome::unreadable) return notSaved(loaded.reason + ", so it was left as it is");
    if (loaded.outcome == LoadOutcome::corrupt) {
        // Another account's file, or one with a second name elsewhere, is not ours to copy or replace.
        if (!loaded.ours) {
            return notSaved(file_.string() +
                            ": damaged, and not this user's own file to copy, so it was left as it is");
        }
        // Keep what could not be read beside the fresh file instead of writing over it.
        const auto backup = std::filesystem::path(file_).concat(".corrupt").string();
        if (auto kept = replaceWholeFile(backup, loaded.bytes, 0600); !kept) {
            return notSaved("no copy of the damaged file could be kept: " + kept.message);
        }
        g_key_file_free(keys.file);
        keys.file = g_key_file_new();
    }
    if (asInteger) {
        g_key_file_set_value(keys.file, kGroup, key.c_str(), value.c_str());
    } else {
        g_key_file_set_string(keys.file, kGroup, key.c_str(), value.c_str());
    }
    gsize length = 0;
    gchar* data = g_key_file_to_data(keys.file, &length, nullptr);
    // Readers see the old or the new file whole.
    OperationResult written = replaceWholeFile(file_.string(), std::string_view(data, length), 0600);
    g_free(data);
    return written;
}

std::filesystem::path standardSettingsFile() { return standardSettingsFile(*systemUserFolders()); }

std::filesystem::path standardSettingsFile(UserFolders& folders) {
    const auto config = folders.configFolder();
    if (!config) return {};
    return std::filesystem::path(*config) / "corvane" / "settings.ini";
}

std::optional<std::int64_t> storedChargeLimit(UserDefaults& defaults) {
    const auto stored = defaults.integerForKey(kChargeLimitKey);
    if (stored && *stored >= 50 && *stored <= 100) return stored;
    return std::nullopt;
}

bool notificationsEnabled(UserDefaults& defaults) { return defaults.integerForKey(kNotificationsKey) != 0; }

std::string saveFailureMessage(const std::string& what, const OperationResult& refused) {
    return "Failed to save " + what + ": " + refused.message + ".";
}

std::shared_ptr<UserDefaults> standardUserDefaults() {
    return std::make_shared<FileUserDefaults>(standardSettingsFile());
}

} // namespace corvane
