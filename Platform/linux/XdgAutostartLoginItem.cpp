#include "Platform/linux/XdgAutostartLoginItem.h"

#include "Platform/WholeFiles.h"

#include <glib.h>

#include <utility>

namespace corvane {

namespace {

constexpr const char* entryName = "com.corvane.app.desktop";
constexpr const char* group = G_KEY_FILE_DESKTOP_GROUP;

} // namespace

std::string desktopEntryQuoted(const std::string& argument) {
    std::string quoted = "\"";
    for (char c : argument) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        if (c == '%') quoted += '%';
        quoted += c;
    }
    quoted += '"';
    return quoted;
}

XdgAutostartLoginItem::XdgAutostartLoginItem(std::shared_ptr<UserFolders> folders, PathSource executablePath)
    : folders_(std::move(folders)), executablePath_(std::move(executablePath)) {}

std::optional<std::string> XdgAutostartLoginItem::entryPath() {
    auto config = folders_ ? folders_->configFolder() : std::nullopt;
    if (!config) return std::nullopt;
    return *config + "/autostart/" + entryName;
}

LoginItemStatus XdgAutostartLoginItem::status() {
    const auto path = entryPath();
    if (path && g_file_test(path->c_str(), G_FILE_TEST_IS_REGULAR)) return LoginItemStatus::enabled;
    return LoginItemStatus::notRegistered;
}

std::optional<std::string> XdgAutostartLoginItem::unavailableReason() {
    if (!entryPath()) return "the user's config folder could not be determined.";
    return std::nullopt;
}

std::optional<std::string> XdgAutostartLoginItem::registerService() {
    const auto path = entryPath();
    if (!path) return "the user's config folder could not be determined";
    const auto executable = executablePath_ ? executablePath_() : std::nullopt;
    if (!executable) return "the running executable could not be determined";
    // Desktop entries are UTF-8 text.
    if (!g_utf8_validate(executable->data(), static_cast<gssize>(executable->size()), nullptr)) {
        return "the executable's path is not UTF-8 text";
    }

    GKeyFile* entry = g_key_file_new();
    g_key_file_set_string(entry, group, G_KEY_FILE_DESKTOP_KEY_TYPE, G_KEY_FILE_DESKTOP_TYPE_APPLICATION);
    g_key_file_set_string(entry, group, G_KEY_FILE_DESKTOP_KEY_NAME, "Corvane");
    g_key_file_set_string(entry, group, G_KEY_FILE_DESKTOP_KEY_COMMENT, "System-tuning tray agent");
    g_key_file_set_string(entry, group, G_KEY_FILE_DESKTOP_KEY_EXEC, desktopEntryQuoted(*executable).c_str());
    g_key_file_set_boolean(entry, group, G_KEY_FILE_DESKTOP_KEY_TERMINAL, FALSE);
    g_key_file_set_boolean(entry, group, "X-GNOME-Autostart-enabled", TRUE);
    gsize length = 0;
    gchar* text = g_key_file_to_data(entry, &length, nullptr);
    g_key_file_free(entry);

    gchar* folder = g_path_get_dirname(path->c_str());
    g_mkdir_with_parents(folder, 0755);
    g_free(folder);
    // Written whole or not at all: a session never sees half an entry.
    auto failure = replaceWholeFile(*path, std::string_view(text, length));
    g_free(text);
    return failure;
}

std::optional<std::string> XdgAutostartLoginItem::unregisterService() {
    const auto path = entryPath();
    if (!path) return "the user's config folder could not be determined";
    // Only what counts as registered is removed: never a folder, never what a symlink names.
    if (status() != LoginItemStatus::enabled) return std::nullopt;
    return removeWholeFile(*path);
}

} // namespace corvane
