#include "Subsystems/LaunchAtLoginManager.h"

#include "Platform/WholeFiles.h"

#include <glib.h>
#include <unistd.h>

#include <utility>

namespace corvane {

namespace {

constexpr const char* launchctlPath = "/bin/launchctl";

std::string userTarget() { return "gui/" + std::to_string(::getuid()); }

std::string libraryUnknown() { return "the user's Library folder could not be determined."; }

} // namespace

LaunchAtLoginManager::LaunchAtLoginManager(std::shared_ptr<CommandRunner> runner,
                                           std::shared_ptr<LoginItemService> loginItem,
                                           std::shared_ptr<UserFolders> folders, PathSource executablePath)
    : runner_(std::move(runner)), loginItem_(std::move(loginItem)), folders_(std::move(folders)),
      executablePath_(std::move(executablePath)) {}

std::string LaunchAtLoginManager::runCommand(const std::string& launchPath, const std::vector<std::string>& arguments) {
    if (!runner_) return {};
    return runner_->run(launchPath, arguments, CaptureMode::mergedOutputAndError).output;
}

std::optional<std::string> LaunchAtLoginManager::launchAgentPath() {
    auto library = folders_ ? folders_->libraryFolder() : std::nullopt;
    if (!library) return std::nullopt;
    return *library + "/LaunchAgents/" + launchAgentPlistName;
}

std::string LaunchAtLoginManager::chosenExecutablePath() {
    auto running = executablePath_ ? executablePath_() : std::nullopt;
    // The property list is UTF-8 text; a path in another encoding cannot be named in it.
    if (running && running->find(".app") != std::string::npos &&
        g_utf8_validate(running->data(), static_cast<gssize>(running->size()), nullptr)) {
        return *running;
    }
    return CORVANE_INSTALLED_EXECUTABLE;
}

std::string LaunchAtLoginManager::launchAgentPropertyList(const std::string& executablePath) {
    gchar* escaped = g_markup_escape_text(executablePath.c_str(), static_cast<gssize>(executablePath.size()));
    std::string path(escaped);
    g_free(escaped);
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
           "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
           "<plist version=\"1.0\">\n"
           "<dict>\n"
           "    <key>Label</key>\n"
           "    <string>" +
           std::string(bundleId) +
           "</string>\n"
           "    <key>ProgramArguments</key>\n"
           "    <array>\n"
           "        <string>" +
           path +
           "</string>\n"
           "    </array>\n"
           "    <key>RunAtLoad</key>\n"
           "    <true/>\n"
           "    <key>KeepAlive</key>\n"
           "    <false/>\n"
           "    <key>ProcessType</key>\n"
           "    <string>Interactive</string>\n"
           "</dict>\n"
           "</plist>";
}

// On Linux only the autostart entry starts anything at login; the property list alone does not count.
bool LaunchAtLoginManager::isLaunchAtStartupEnabled() {
    if (loginItem_) return loginItem_->status() == LoginItemStatus::enabled;
    const auto path = launchAgentPath();
    return path && pathKindAt(*path) == PathKind::regular;
}

OperationResult LaunchAtLoginManager::setLaunchAtStartup(bool enabled) {
    return enabled ? enableLaunchAtStartup() : disableLaunchAtStartup();
}

namespace {

// What was at the property list's path before a change, so that exactly that can be put back: a
// regular file of this user's (its bytes and mode), a symlink (what it names, never what it leads to),
// or nothing. Anything else is left alone.
struct PlistBefore {
    PathKind kind = PathKind::missing;
    std::string bytes;
    unsigned permissions = 0644;
    std::string target;
};

// Reads what is at the property list's path; refused with why when it may not be changed: something
// Corvane did not write and cannot put back exactly.
OperationResult readBefore(const std::string& path, PlistBefore& before) {
    before.kind = pathKindAt(path);
    if (before.kind == PathKind::symlink) {
        auto target = symlinkTarget(path);
        if (!target) return OperationResult::refused(path + ": a symbolic link that cannot be read");
        before.target = std::move(*target);
    } else if (before.kind == PathKind::regular) {
        auto read = readWholeFile(path);
        if (read.outcome == WholeFileRead::Outcome::failed) return OperationResult::refused(std::move(read.reason));
        if (read.outcome == WholeFileRead::Outcome::missing) {
            before.kind = PathKind::missing;
        } else if (!read.ours) {
            return OperationResult::refused(path + ": not this user's own file, so it was left as it is");
        } else {
            before.bytes = std::move(read.bytes);
            before.permissions = read.permissions & 0644;
        }
    } else if (before.kind == PathKind::other) {
        return OperationResult::refused(path + ": not a regular file, so it was left as it is");
    }
    return OperationResult::done();
}

OperationResult restore(const std::string& path, const PlistBefore& before) {
    switch (before.kind) {
    case PathKind::regular: return replaceWholeFile(path, before.bytes, before.permissions);
    case PathKind::symlink: return replaceWithSymlink(path, before.target);
    case PathKind::missing: return removeWholeFile(path);
    default: return OperationResult::done(); // never changed
    }
}

std::string folderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos || slash == 0 ? "/" : path.substr(0, slash);
}

// "<failure>: <reason>." and, when taking the change back was refused as well, why.
OperationResult failed(const std::string& failure, const std::string& reason,
                       const OperationResult& undo = OperationResult::done()) {
    std::string message = failure + ": " + reason;
    if (!undo) message += "; undoing the change failed too: " + undo.message;
    return OperationResult::refused(message + ".");
}

} // namespace

OperationResult LaunchAtLoginManager::lockChanges(std::unique_ptr<CrossProcessLock>& lock) {
    const auto config = folders_ ? folders_->configFolder() : std::nullopt;
    if (!config) return OperationResult::refused("the user's config folder could not be determined.");
    const std::string folder = *config + "/corvane";
    if (auto made = makeFolders(folder, 0700); !made) return OperationResult::refused(made.message + ".");
    lock = std::make_unique<CrossProcessLock>(folder + "/launch-at-login.lock");
    if (!lock->held()) return OperationResult::refused(lock->failure() + ".");
    return OperationResult::done();
}

// All or nothing over the two files: the property list is written first, then the login item; if
// that fails the property list is put back as it was. Folders made on the way may stay. Other processes
// changing launch at login wait for the whole change.
OperationResult LaunchAtLoginManager::enableLaunchAtStartup() {
    const std::string executable = chosenExecutablePath();
    // Both places must be known before anything changes.
    const auto path = launchAgentPath();
    if (!path) return OperationResult::refused("Failed to write LaunchAgent plist: " + libraryUnknown());
    if (loginItem_) {
        if (auto reason = loginItem_->unavailableReason()) {
            return OperationResult::refused("Failed to enable launch at startup: " + *reason);
        }
    }
    std::unique_ptr<CrossProcessLock> lock;
    if (auto locked = lockChanges(lock); !locked) {
        return OperationResult::refused("Failed to enable launch at startup: " + locked.message);
    }

    PlistBefore before;
    if (auto readable = readBefore(*path, before); !readable) {
        return failed("Failed to write LaunchAgent plist", readable.message);
    }
    const std::string text = launchAgentPropertyList(executable);
    if (auto made = makeFolders(folderOf(*path)); !made)
        return failed("Failed to write LaunchAgent plist", made.message);
    if (auto written = replaceWholeFile(*path, text); !written) {
        return failed("Failed to write LaunchAgent plist", written.message);
    }
    if (loginItem_) {
        if (auto registered = loginItem_->registerService(); !registered) {
            return failed("Failed to write autostart entry", registered.message, restore(*path, before));
        }
    }

    runCommand(launchctlPath, {"bootstrap", userTarget(), *path});
    return OperationResult::done("Launch at startup enabled via LaunchAgent and ServiceManagement.");
}

// The property list goes first, then the login item; if removing that fails the property list
// comes back. Only a regular file or a symlink counts as the property list, so a folder or anything
// else there is left alone.
OperationResult LaunchAtLoginManager::disableLaunchAtStartup() {
    const auto path = launchAgentPath();
    if (!path) return OperationResult::refused("Failed to disable launch at startup: " + libraryUnknown());
    if (loginItem_) {
        if (auto reason = loginItem_->unavailableReason()) {
            return OperationResult::refused("Failed to disable launch at startup: " + *reason);
        }
    }
    std::unique_ptr<CrossProcessLock> lock;
    if (auto locked = lockChanges(lock); !locked) {
        return OperationResult::refused("Failed to disable launch at startup: " + locked.message);
    }
    runCommand(launchctlPath, {"bootout", userTarget() + "/" + bundleId});

    PlistBefore before;
    const OperationResult readable = readBefore(*path, before);
    if (!readable && before.kind != PathKind::other)
        return failed("Failed to remove LaunchAgent plist", readable.message);
    const bool present = before.kind == PathKind::regular || before.kind == PathKind::symlink;
    if (present) {
        if (auto removed = removeWholeFile(*path); !removed) {
            return failed("Failed to remove LaunchAgent plist", removed.message);
        }
    }
    if (loginItem_) {
        if (auto unregistered = loginItem_->unregisterService(); !unregistered) {
            const OperationResult undo = present ? restore(*path, before) : OperationResult::done();
            return failed("Failed to remove autostart entry", unregistered.message, undo);
        }
    }
    return OperationResult::done("Launch at startup disabled.");
}

} // namespace corvane
