#include "Engine/UserDefaults.h"

#include <glib.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

namespace corvane {

namespace {

constexpr const char* kGroup = "Defaults";

struct KeyFile {
    GKeyFile* file = g_key_file_new();
    ~KeyFile() { g_key_file_free(file); }
};

enum class LoadOutcome { loaded, missing, corrupt };

// An empty file is as good as a missing one; anything that is not a UTF-8 key file counts as corrupt.
LoadOutcome load(const std::filesystem::path& path, KeyFile& keys) {
    gchar* data = nullptr;
    gsize length = 0;
    if (!g_file_get_contents(path.c_str(), &data, &length, nullptr)) return LoadOutcome::missing;
    const bool empty = length == 0;
    // The file is written as UTF-8 text; anything else was damaged on the way.
    const bool parsed = empty || (g_utf8_validate(data, static_cast<gssize>(length), nullptr) &&
                                  g_key_file_load_from_data(keys.file, data, length, G_KEY_FILE_KEEP_COMMENTS, nullptr));
    g_free(data);
    if (empty) return LoadOutcome::missing;
    return parsed ? LoadOutcome::loaded : LoadOutcome::corrupt;
}

class FileLock {
public:
    explicit FileLock(const std::filesystem::path& path)
        : fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
        if (fd_ < 0) return;
        while (::flock(fd_, LOCK_EX) != 0) {
            if (errno != EINTR) {
                ::close(fd_);
                fd_ = -1;
                return;
            }
        }
    }
    ~FileLock() {
        if (fd_ >= 0) ::close(fd_); // closing releases the lock
    }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    bool held() const { return fd_ >= 0; }

private:
    int fd_;
};

} // namespace

FileUserDefaults::FileUserDefaults(std::filesystem::path file) : file_(std::move(file)) {}

std::optional<std::int64_t> FileUserDefaults::integerForKey(const std::string& key) {
    KeyFile keys;
    if (load(file_, keys) != LoadOutcome::loaded) return std::nullopt;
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
    if (load(file_, keys) != LoadOutcome::loaded) return std::nullopt;
    gchar* raw = g_key_file_get_string(keys.file, kGroup, key.c_str(), nullptr);
    if (raw == nullptr) return std::nullopt;
    std::string value(raw);
    g_free(raw);
    return value;
}

bool FileUserDefaults::setInteger(const std::string& key, std::int64_t value) {
    return update(key, std::to_string(value), true);
}

bool FileUserDefaults::setString(const std::string& key, const std::string& value) {
    return update(key, value, false);
}

bool FileUserDefaults::update(const std::string& key, const std::string& value, bool asInteger) {
    std::error_code error;
    const auto folder = file_.parent_path();
    if (!folder.empty()) std::filesystem::create_directories(folder, error);
    if (error) return false;

    FileLock lock(std::filesystem::path(file_).concat(".lock"));
    if (!lock.held()) return false;

    KeyFile keys;
    if (load(file_, keys) == LoadOutcome::corrupt) {
        // Keep what could not be read beside the fresh file instead of writing over it.
        std::filesystem::copy_file(file_, std::filesystem::path(file_).concat(".corrupt"),
                                   std::filesystem::copy_options::overwrite_existing, error);
        if (error) return false;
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
    // Temporary file, flushed, renamed over the old one: readers see the old or the new file whole.
    const bool written = g_file_set_contents(file_.c_str(), data, static_cast<gssize>(length), nullptr);
    g_free(data);
    return written;
}

std::filesystem::path standardSettingsFile() {
    std::filesystem::path base;
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg != nullptr && xdg[0] == '/') {
        base = xdg;
    } else {
        const char* home = std::getenv("HOME");
        base = std::filesystem::path(home != nullptr && home[0] != '\0' ? home : g_get_home_dir()) / ".config";
    }
    return base / "corvane" / "settings.ini";
}

std::shared_ptr<UserDefaults> standardUserDefaults() {
    return std::make_shared<FileUserDefaults>(standardSettingsFile());
}

} // namespace corvane
