#include "Platform/linux/OwnCgroup.h"

#include "Platform/linux/TextFiles.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <thread>
#include <vector>
#include <fcntl.h>
#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace corvane {

namespace {

constexpr const char* kFolderPrefix = "corvane-guard-";
constexpr int kCallTimeoutMs = 5000;
// How long a started scope may take to take the process in: its job runs after the call has answered.
constexpr auto kScopeWait = std::chrono::seconds(2);

std::string systemError(const std::string& path, int error) { return path + ": " + std::strerror(error); }

// Mount points in mountinfo escape space, tab, newline and backslash as octal.
std::string unescaped(std::string_view field) {
    std::string text;
    for (std::size_t i = 0; i < field.size(); ++i) {
        const auto octal = [&](std::size_t at) { return field[at] >= '0' && field[at] <= '7'; };
        if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] <= '3' && octal(i + 1) && octal(i + 2) &&
            octal(i + 3)) {
            text += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
            i += 3;
        } else {
            text += field[i];
        }
    }
    return text;
}

struct Cgroup2Mount {
    std::string root;  // the part of the hierarchy mounted, as mountinfo gives it
    std::string point; // where
};

// The first cgroup2 mount in the mount table.
std::optional<Cgroup2Mount> cgroup2Mount(const std::string& procRoot) {
    const auto table = readSmallFile(procRoot + "/self/mountinfo", 1 << 20);
    if (!table) return std::nullopt;
    std::optional<Cgroup2Mount> found;
    forEachLine(*table, [&](std::string_view line) {
        if (found) return;
        std::vector<std::string_view> fields;
        std::size_t pos = 0;
        while (pos <= line.size()) {
            auto end = line.find(' ', pos);
            if (end == std::string_view::npos) end = line.size();
            fields.push_back(line.substr(pos, end - pos));
            pos = end + 1;
        }
        // id parent major:minor root point options [optional fields] - type source super-options
        for (std::size_t i = 6; i + 1 < fields.size(); ++i) {
            if (fields[i] == "-") {
                if (fields[i + 1] == "cgroup2" && fields.size() > 4)
                    found = Cgroup2Mount{unescaped(fields[3]), unescaped(fields[4])};
                return;
            }
        }
    });
    return found;
}

// The v2 line of /proc/<who>/cgroup ("0::<path>"); none on a host without it.
std::optional<std::string> unifiedPath(const std::string& procRoot, const std::string& who) {
    const auto text = readSmallFile(procRoot + "/" + who + "/cgroup");
    if (!text) return std::nullopt;
    std::optional<std::string> path;
    forEachLine(*text, [&](std::string_view line) {
        if (line.substr(0, 3) == "0::") path = std::string(line.substr(3));
    });
    return path;
}

// Folders an earlier guard left when its Corvane was killed: their guard is gone, and a cgroup that still holds a
// process cannot be removed anyway.
void removeLeftovers(const std::filesystem::path& parent) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(parent, error)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(kFolderPrefix, 0) != 0) continue;
        const auto pid = parseInt64(std::string_view(name).substr(std::strlen(kFolderPrefix)));
        if (!pid || *pid <= 0 || *pid > 0x7fffffff) continue;
        if (kill(static_cast<pid_t>(*pid), 0) != 0 && errno == ESRCH) rmdir(entry.path().c_str());
    }
}

// Into a new folder beside our own cgroup.
CgroupMove moveBeside(pid_t pid, const std::string& procRoot) {
    CgroupMove move;
    const auto mount = cgroup2Mount(procRoot);
    const auto ours = unifiedPath(procRoot, "self");
    if (!mount || !ours) {
        move.why = "no cgroup v2 hierarchy is mounted";
        return move;
    }
    if (*ours == "/") {
        move.outcome = CgroupMoveOutcome::unneeded;
        return move;
    }
    // Our path is within the mounted part of the hierarchy, else the mount does not show our cgroup.
    std::string relative = *ours;
    if (mount->root != "/") {
        if (relative.rfind(mount->root + "/", 0) != 0) {
            move.why = "our cgroup is not under the cgroup v2 mount " + mount->point;
            return move;
        }
        relative = relative.substr(mount->root.size());
    }
    const std::filesystem::path parent = std::filesystem::path(mount->point + relative).parent_path();
    removeLeftovers(parent);
    const std::filesystem::path folder = parent / (kFolderPrefix + std::to_string(pid));
    // A leftover of ours removed meanwhile by another Corvane is made again once.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) {
            move.why = "no cgroup can be made beside ours: " + systemError(folder.string(), errno);
            return move;
        }
        const std::string procs = (folder / "cgroup.procs").string();
        const int fd = open(procs.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
        const std::string text = std::to_string(pid);
        const bool written = fd >= 0 && write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
        const int error = errno;
        if (fd >= 0) close(fd);
        if (written) {
            move.outcome = CgroupMoveOutcome::moved;
            move.where = folder.string();
            move.madeFolder = true;
            return move;
        }
        rmdir(folder.c_str());
        if (error != ENOENT) {
            move.why = "no process may be moved into a cgroup beside ours: " + systemError(procs, error);
            return move;
        }
    }
    move.why = "the cgroup made beside ours was removed at once: " + folder.string();
    return move;
}

struct Bus {
    GDBusConnection* connection = nullptr;
    ~Bus() {
        if (connection) {
            g_dbus_connection_close_sync(connection, nullptr, nullptr);
            g_object_unref(connection);
        }
    }
};

// The reply, or none with why (the error's own words).
GVariant* call(GDBusConnection* connection, const char* name, const char* path, const char* interface,
               const char* method, GVariant* parameters, const char* replyType, std::string& why) {
    GError* error = nullptr;
    GVariant* reply =
        g_dbus_connection_call_sync(connection, name, path, interface, method, parameters, G_VARIANT_TYPE(replyType),
                                    G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, nullptr, &error);
    if (reply == nullptr) {
        if (error) g_dbus_error_strip_remote_error(error);
        why = error ? error->message : "no reply";
        if (error) g_error_free(error);
    }
    return reply;
}

enum class ScopeOutcome { noManager, started, failed };

// A transient scope of the user's service manager holding pid.
ScopeOutcome startScope(pid_t pid, const CgroupSources& sources, std::string& why) {
    if (sources.sessionBus.empty()) return ScopeOutcome::noManager;
    Bus bus;
    GError* error = nullptr;
    bus.connection = g_dbus_connection_new_for_address_sync(
        sources.sessionBus.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (bus.connection == nullptr) {
        if (error) g_error_free(error);
        return ScopeOutcome::noManager;
    }
    GVariant* owned = call(bus.connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "NameHasOwner", g_variant_new("(s)", "org.freedesktop.systemd1"), "(b)", why);
    if (owned == nullptr) return ScopeOutcome::noManager;
    gboolean there = FALSE;
    g_variant_get(owned, "(b)", &there);
    g_variant_unref(owned);
    if (!there) return ScopeOutcome::noManager;

    const auto before = readSmallFile(sources.procRoot + "/" + std::to_string(pid) + "/cgroup");
    const std::string unit = kFolderPrefix + std::to_string(pid) + ".scope";
    GVariantBuilder properties;
    g_variant_builder_init(&properties, G_VARIANT_TYPE("a(sv)"));
    g_variant_builder_add(&properties, "(sv)", "Description", g_variant_new_string("Corvane's resume guard"));
    const guint32 pids[] = {static_cast<guint32>(pid)};
    g_variant_builder_add(&properties, "(sv)", "PIDs",
                          g_variant_new_fixed_array(G_VARIANT_TYPE_UINT32, pids, 1, sizeof(guint32)));
    // Forgotten once it has ended, failed or not, so the name is free for a later guard with this pid.
    g_variant_builder_add(&properties, "(sv)", "CollectMode", g_variant_new_string("inactive-or-failed"));
    GVariant* job = call(bus.connection, "org.freedesktop.systemd1", "/org/freedesktop/systemd1",
                         "org.freedesktop.systemd1.Manager", "StartTransientUnit",
                         g_variant_new("(ss@a(sv)@a(sa(sv)))", unit.c_str(), "fail", g_variant_builder_end(&properties),
                                       g_variant_new_array(G_VARIANT_TYPE("(sa(sv))"), nullptr, 0)),
                         "(o)", why);
    if (job == nullptr) {
        why = "the user's service manager did not start a scope for it: " + why;
        return ScopeOutcome::failed;
    }
    g_variant_unref(job);
    // The process is in the scope once its cgroup has changed.
    const auto deadline = std::chrono::steady_clock::now() + kScopeWait;
    do {
        const auto now = readSmallFile(sources.procRoot + "/" + std::to_string(pid) + "/cgroup");
        if (now && now != before) return ScopeOutcome::started;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    } while (std::chrono::steady_clock::now() < deadline);
    why = "the user's service manager started the scope " + unit + " but did not move it there";
    return ScopeOutcome::failed;
}

} // namespace

CgroupSources systemCgroupSources() {
    CgroupSources sources;
    if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address) {
        sources.sessionBus = address;
    } else if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime == '/') {
        const std::string socket = std::string(runtime) + "/bus";
        struct stat status {};
        if (lstat(socket.c_str(), &status) == 0 && S_ISSOCK(status.st_mode)) sources.sessionBus = "unix:path=" + socket;
    }
    return sources;
}

CgroupMove moveToCgroupOfItsOwn(pid_t pid, const CgroupSources& sources) {
    std::string why;
    switch (startScope(pid, sources, why)) {
    case ScopeOutcome::started:
        return {CgroupMoveOutcome::moved, kFolderPrefix + std::to_string(pid) + ".scope", false, {}};
    // The manager owns the cgroups it made: no folder of ours goes among them.
    case ScopeOutcome::failed: return {CgroupMoveOutcome::impossible, {}, false, why};
    case ScopeOutcome::noManager: break;
    }
    CgroupMove move = moveBeside(pid, sources.procRoot);
    if (move.outcome == CgroupMoveOutcome::impossible)
        move.why = "no user service manager on the session bus, and " + move.why;
    return move;
}

void removeOwnCgroup(const CgroupMove& move) {
    if (move.outcome == CgroupMoveOutcome::moved && move.madeFolder) rmdir(move.where.c_str());
}

} // namespace corvane
