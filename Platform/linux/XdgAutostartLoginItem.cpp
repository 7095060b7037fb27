/*
 * Creates, judges and removes the desktop entry that starts the program at login. The operations
 * share entryPath(), so without a config folder status() reports notRegistered and the other two
 * refuse. No registration is remembered: status() reads the entry from disk on each call, so a
 * change made by the user or the desktop shows up the next time. registerService() builds the text
 * in memory first, then makes the folder, checks what stands at the path and replaces the file, a
 * failure at one step skipping the ones after it.
 */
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
        // The path /opt/a$b/50% comes out as "/opt/a\$b/50%%", quotes included. execProgram undoes
        // both layers, so a change to the escaping here must be matched there or status() stops
        // recognising our own entry.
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

namespace {

// The program an Exec value starts: desktop-entry quoting is shell quoting with "%%" for '%'.
std::optional<std::string> execProgram(const std::string& exec) {
    std::string unescaped;
    // Skipping the second '%' of a pair turns "50%%" into "50%". A field code such as %U stays as
    // it is, which does no harm as an argument because only argv[0] is looked at.
    for (std::size_t i = 0; i < exec.size(); ++i) {
        unescaped += exec[i];
        if (exec[i] == '%' && i + 1 < exec.size() && exec[i + 1] == '%') ++i;
    }
    gint argc = 0;
    gchar** argv = nullptr;
    // Fails on unbalanced quotes and on text with no words, such as the empty string of a missing
    // Exec; argv then holds nothing to free.
    if (!g_shell_parse_argv(unescaped.c_str(), &argc, &argv, nullptr)) return std::nullopt;
    std::optional<std::string> program;
    if (argc >= 1) {
        // A bare name is searched for in PATH, while an absolute path is only checked for being
        // executable. The result is a new string that we own.
        if (gchar* found = g_find_program_in_path(argv[0])) {
            program = found;
            g_free(found);
        }
    }
    g_strfreev(argv);
    return program;
}

bool isCorvane(const std::string& program) {
    // These tests follow symlinks but the name below comes from the path as given, so a link named
    // corvane counts whatever its target is called.
    if (!g_file_test(program.c_str(), G_FILE_TEST_IS_REGULAR) ||
        !g_file_test(program.c_str(), G_FILE_TEST_IS_EXECUTABLE)) {
        return false;
    }
    gchar* base = g_path_get_basename(program.c_str());
    const std::string name(base);
    g_free(base);
    return name == "corvane" || name == "Corvane";
}

// An entry a session would start at login, and that starts Corvane: a regular file holding a desktop entry
// of type Application, neither hidden nor switched off, whose Exec runs an executable named corvane.
bool startsCorvane(const std::string& path) {
    const auto read = readWholeFile(path);
    if (read.outcome != WholeFileRead::Outcome::read) return false;
    GKeyFile* entry = g_key_file_new();
    bool starts = g_key_file_load_from_data(entry, read.bytes.data(), read.bytes.size(), G_KEY_FILE_NONE, nullptr);
    auto text = [&](const char* key) {
        // Returns a new string, or null when the key is missing. Null becomes "", which fails both
        // the Type comparison and the Exec parse.
        gchar* value = g_key_file_get_string(entry, group, key, nullptr);
        std::string copied = value ? value : "";
        g_free(value);
        return copied;
    };
    auto flag = [&](const char* key, bool fallback) {
        GError* error = nullptr;
        // GLib returns FALSE for a stored false and for a missing or malformed value alike, so
        // only the error tells when the fallback applies. An entry without
        // X-GNOME-Autostart-enabled therefore counts as switched on.
        const bool value = g_key_file_get_boolean(entry, group, key, &error);
        if (error) {
            g_error_free(error);
            return fallback;
        }
        return value;
    };
    if (starts) {
        starts = text(G_KEY_FILE_DESKTOP_KEY_TYPE) == G_KEY_FILE_DESKTOP_TYPE_APPLICATION &&
                 !flag(G_KEY_FILE_DESKTOP_KEY_HIDDEN, false) && flag("X-GNOME-Autostart-enabled", true);
    }
    if (starts) {
        // Looked up last, so the PATH search and file tests run only for an entry that is
        // otherwise active.
        const auto program = execProgram(text(G_KEY_FILE_DESKTOP_KEY_EXEC));
        starts = program && isCorvane(*program);
    }
    g_key_file_free(entry);
    return starts;
}

} // namespace

LoginItemStatus XdgAutostartLoginItem::status() {
    const auto path = entryPath();
    if (path && startsCorvane(*path)) return LoginItemStatus::enabled;
    return LoginItemStatus::notRegistered;
}

std::optional<std::string> XdgAutostartLoginItem::unavailableReason() {
    if (!entryPath()) return "the user's config folder could not be determined.";
    return std::nullopt;
}

OperationResult XdgAutostartLoginItem::registerService() {
    const auto path = entryPath();
    if (!path) return OperationResult::refused("the user's config folder could not be determined");
    // Calling an empty std::function would throw, so a missing source is treated like an unknown
    // path.
    const auto executable = executablePath_ ? executablePath_() : std::nullopt;
    if (!executable) return OperationResult::refused("the running executable could not be determined");
    // Desktop entries are UTF-8 text.
    if (!g_utf8_validate(executable->data(), static_cast<gssize>(executable->size()), nullptr)) {
        return OperationResult::refused("the executable's path is not UTF-8 text");
    }

    GKeyFile* entry = g_key_file_new();
    g_key_file_set_string(entry, group, G_KEY_FILE_DESKTOP_KEY_TYPE, G_KEY_FILE_DESKTOP_TYPE_APPLICATION);
    g_key_file_set_string(entry, group, G_KEY_FILE_DESKTOP_KEY_NAME, "Corvane");
    g_key_file_set_string(entry, group, G_KEY_FILE_DESKTOP_KEY_COMMENT, "System-tuning tray agent");
    // The key file adds its own layer of escaping, doubling each backslash on disk;
    // g_key_file_get_string removes it again before execProgram sees the value.
    g_key_file_set_string(entry, group, G_KEY_FILE_DESKTOP_KEY_EXEC, desktopEntryQuoted(*executable).c_str());
    g_key_file_set_boolean(entry, group, G_KEY_FILE_DESKTOP_KEY_TERMINAL, FALSE);
    g_key_file_set_boolean(entry, group, "X-GNOME-Autostart-enabled", TRUE);
    gsize length = 0;
    // The text is a separate allocation, so the key file can go at once. From here to g_free(text)
    // failures travel in outcome rather than by early return, or the text would leak.
    gchar* text = g_key_file_to_data(entry, &length, nullptr);
    g_key_file_free(entry);

    gchar* folder = g_path_get_dirname(path->c_str());
    OperationResult outcome = makeFolders(folder);
    g_free(folder);
    // A FIFO, device or socket there is not ours to replace.
    if (outcome && pathKindAt(*path) == PathKind::other) {
        outcome = OperationResult::refused(*path + ": not a regular file, so it was left as it is");
    }
    // Written whole or not at all: a session never sees half an entry.
    if (outcome) outcome = replaceWholeFile(*path, std::string_view(text, length));
    g_free(text);
    return outcome;
}

OperationResult XdgAutostartLoginItem::unregisterService() {
    const auto path = entryPath();
    if (!path) return OperationResult::refused("the user's config folder could not be determined");
    // Any entry or link at the path could start something at login, so it goes; never a folder or anything
    // else, never what a symlink names.
    const PathKind kind = pathKindAt(*path);
    // Nothing at the path also counts as done, so unregistering twice succeeds both times.
    if (kind != PathKind::regular && kind != PathKind::symlink) return OperationResult::done();
    return removeWholeFile(*path);
}

} // namespace corvane
