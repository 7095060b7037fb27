#include "Subsystems/LaunchAtLoginManager.h"

#include <glib.h>
#include <glib/gstdio.h>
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
    return path && g_file_test(path->c_str(), G_FILE_TEST_EXISTS);
}

OperationResult LaunchAtLoginManager::setLaunchAtStartup(bool enabled) {
    return enabled ? enableLaunchAtStartup() : disableLaunchAtStartup();
}

OperationResult LaunchAtLoginManager::enableLaunchAtStartup() {
    const std::string executable = chosenExecutablePath();
    // Both places must be known before anything changes.
    const auto path = launchAgentPath();
    if (!path) return {false, "Failed to write LaunchAgent plist: " + libraryUnknown()};
    if (loginItem_) {
        if (auto reason = loginItem_->unavailableReason()) {
            return {false, "Failed to enable launch at startup: " + *reason};
        }
        // Either mechanism suffices, so a refused registration is not a failure.
        loginItem_->registerService();
    }

    const std::string text = launchAgentPropertyList(executable);
    gchar* folder = g_path_get_dirname(path->c_str());
    g_mkdir_with_parents(folder, 0755);
    g_free(folder);
    GError* error = nullptr;
    if (!g_file_set_contents(path->c_str(), text.data(), static_cast<gssize>(text.size()), &error)) {
        std::string message = "Failed to write LaunchAgent plist: ";
        message += error != nullptr ? error->message : "unknown error";
        g_clear_error(&error);
        return {false, message};
    }

    runCommand(launchctlPath, {"bootstrap", userTarget(), *path});
    return {true, "Launch at startup enabled via LaunchAgent and ServiceManagement."};
}

OperationResult LaunchAtLoginManager::disableLaunchAtStartup() {
    const auto path = launchAgentPath();
    if (!path) return {false, "Failed to disable launch at startup: " + libraryUnknown()};
    if (loginItem_) {
        if (auto reason = loginItem_->unavailableReason()) {
            return {false, "Failed to disable launch at startup: " + *reason};
        }
        loginItem_->unregisterService();
    }
    runCommand(launchctlPath, {"bootout", userTarget() + "/" + bundleId});
    if (g_file_test(path->c_str(), G_FILE_TEST_EXISTS)) g_remove(path->c_str());
    return {true, "Launch at startup disabled."};
}

} // namespace corvane
