/*
 * Carries out a privileged request given as words and reports success or failure with a message.
 * As root, perform parses and runs the words in-process; otherwise it hands the same words to the
 * helper through pkexec and turns each way that run can end into a message.
 * systemPrivilegedActions picks between the two from the effective user id, once, and shares that
 * instance afterwards.
 */
#include "Platform/linux/LinuxPrivilegedActions.h"

#include "Platform/RunningExecutable.h"
#include "Platform/linux/PosixCommandRunner.h"

#include <filesystem>
#include <unistd.h>

namespace corvane {

namespace {

// pkexec's own exit codes: the user dismissed the request, or polkit said no.
constexpr int kPkexecDismissed = 126;
constexpr int kPkexecNotAuthorised = 127;

// Trailing newlines and spaces go first, since otherwise text ending in a newline would yield an
// empty line: "a\nb\n" gives "b". Blank text gives an empty string.
std::string lastLine(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    const auto cut = text.rfind('\n');
    return cut == std::string::npos ? text : text.substr(cut + 1);
}

} // namespace

LinuxPrivilegedActions::LinuxPrivilegedActions(std::shared_ptr<CommandRunner> runner, bool asRoot,
                                               std::string helperPath, std::string pkexecPath, helper::Roots roots)
    : runner_(std::move(runner)), asRoot_(asRoot), helperPath_(std::move(helperPath)),
      pkexecPath_(std::move(pkexecPath)), roots_(std::move(roots)) {}

OperationResult LinuxPrivilegedActions::perform(const std::vector<std::string>& words) {
    if (asRoot_) {
        const auto parsed = helper::parseRequest(words);
        // A string in the result is the parser's refusal; the std::get below relies on this return
        // having ruled it out.
        if (const auto* refusal = std::get_if<std::string>(&parsed)) return {false, *refusal};
        const auto outcome = helper::runRequest(std::get<helper::Request>(parsed), roots_);
        return {outcome.success, outcome.message};
    }
    if (!isLaunchableTool(pkexecPath_)) return {false, "pkexec is not installed"};
    if (!isLaunchableTool(helperPath_)) return {false, "the privileged helper is not installed (" + helperPath_ + ")"};
    if (!runner_) return {false, "no command runner"};
    std::vector<std::string> arguments{helperPath_};
    arguments.insert(arguments.end(), words.begin(), words.end());
    // Both streams are captured together, so the last line is found whichever one the helper wrote
    // it to.
    const CommandResult result = runner_->run(pkexecPath_, arguments, CaptureMode::mergedOutputAndError);
    if (result.succeeded()) return {true, lastLine(result.output)};
    if (!result.started) return {false, "pkexec could not be started"};
    if (result.timedOut) return {false, "no answer to the authorisation request"};
    // The comparisons below dereference exitStatus, so a run without one has to return first.
    if (!result.exitStatus) return {false, "the privileged helper was ended by a signal"};
    if (*result.exitStatus == kPkexecDismissed) return {false, "not authorised (the request was dismissed)"};
    if (*result.exitStatus == kPkexecNotAuthorised) return {false, "not authorised"};
    const std::string why = lastLine(result.output);
    return {false, why.empty() ? "the privileged helper failed" : why};
}

std::string privilegedHelperPath() {
    const auto self = runningExecutablePath();
    // When the running executable's path cannot be found, the folder of the configured install
    // path is used.
    const std::filesystem::path dir = self ? std::filesystem::path(*self).parent_path()
                                           : std::filesystem::path(CORVANE_INSTALLED_EXECUTABLE).parent_path();
    return (dir / "corvane-helper").string();
}

std::shared_ptr<PrivilegedActions> systemPrivilegedActions() {
    static const auto actions =
        std::make_shared<LinuxPrivilegedActions>(systemCommandRunner(), ::geteuid() == 0, privilegedHelperPath());
    return actions;
}

} // namespace corvane
