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

std::string LaunchAtLoginManager::runCommand(const std::string& launchPath,
                                             const std::vector<std::string>& arguments) {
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

bool LaunchAtLoginManager::isLaunchAtStartupEnabled() {
    if (loginItem_ && loginItem_->status() == LoginItemStatus::enabled) return true;
    const auto path = launchAgentPath();
    return path && g_file_test(path->c_str(), G_FILE_TEST_IS_REGULAR);
}

OperationResult LaunchAtLoginManager::setLaunchAtStartup(bool enabled) {
    return enabled ? enableLaunchAtStartup() : disableLaunchAtStartup();
}

namespace {

// The property list as it was before a change, so that the change can be taken back.
struct PlistBefore {
    bool present = false;
    std::string bytes;
};

// Reads the property list into before when a regular file is there (anything else is no property
// list); why not, when one is there but cannot be read.
std::optional<std::string> readBefore(const std::string& path, PlistBefore& before) {
    if (!g_file_test(path.c_str(), G_FILE_TEST_IS_REGULAR)) return std::nullopt;
    auto read = readWholeFile(path);
    if (read.outcome == WholeFileRead::Outcome::failed) return std::move(read.reason);
    before = {read.outcome == WholeFileRead::Outcome::read, std::move(read.bytes)};
    return std::nullopt;
}

std::optional<std::string> restore(const std::string& path, const PlistBefore& before) {
    return before.present ? replaceWholeFile(path, before.bytes) : removeWholeFile(path);
}

// "<failure>: <reason>." and, when taking the change back failed as well, why.
std::string failed(const std::string& failure, const std::string& reason,
                   const std::optional<std::string>& undoFailure = std::nullopt) {
    std::string message = failure + ": " + reason;
    if (undoFailure) message += "; undoing the change failed too: " + *undoFailure;
    return message + ".";
}

} // namespace

// All or nothing over the two files: the property list is written first, then the login item; if
// that fails the property list is put back as it was. Folders made on the way may stay.
OperationResult LaunchAtLoginManager::enableLaunchAtStartup() {
    const std::string executable = chosenExecutablePath();
    // Both places must be known before anything changes.
    const auto path = launchAgentPath();
    if (!path) return {false, "Failed to write LaunchAgent plist: " + libraryUnknown()};
    if (loginItem_) {
        if (auto reason = loginItem_->unavailableReason()) {
            return {false, "Failed to enable launch at startup: " + *reason};
        }
    }

    PlistBefore before;
    if (auto reason = readBefore(*path, before)) return {false, failed("Failed to write LaunchAgent plist", *reason)};
    const std::string text = launchAgentPropertyList(executable);
    gchar* folder = g_path_get_dirname(path->c_str());
    g_mkdir_with_parents(folder, 0755);
    g_free(folder);
    if (auto failure = replaceWholeFile(*path, text)) {
        return {false, failed("Failed to write LaunchAgent plist", *failure)};
    }
    if (loginItem_) {
        if (auto failure = loginItem_->registerService()) {
            return {false, failed("Failed to write autostart entry", *failure, restore(*path, before))};
        }
    }

    runCommand(launchctlPath, {"bootstrap", userTarget(), *path});
    return {true, "Launch at startup enabled via LaunchAgent and ServiceManagement."};
}

// The property list goes first, then the login item; if removing that fails the property list
// comes back. Only a regular file counts as the property list, so a folder there is left alone.
OperationResult LaunchAtLoginManager::disableLaunchAtStartup() {
    const auto path = launchAgentPath();
    if (!path) return {false, "Failed to disable launch at startup: " + libraryUnknown()};
    if (loginItem_) {
        if (auto reason = loginItem_->unavailableReason()) {
            return {false, "Failed to disable launch at startup: " + *reason};
        }
    }
    runCommand(launchctlPath, {"bootout", userTarget() + "/" + bundleId});

    PlistBefore before;
    if (auto reason = readBefore(*path, before)) return {false, failed("Failed to remove LaunchAgent plist", *reason)};
    if (before.present) {
        if (auto failure = removeWholeFile(*path)) {
            return {false, failed("Failed to remove LaunchAgent plist", *failure)};
        }
    }
    if (loginItem_) {
        if (auto failure = loginItem_->unregisterService()) {
            const auto undo = before.present ? restore(*path, before) : std::nullopt;
            return {false, failed("Failed to remove autostart entry", *failure, undo)};
        }
    }
    return {true, "Launch at startup disabled."};
}

} // namespace corvane
