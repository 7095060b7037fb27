#pragma once
// Runs one external tool by absolute path with an argument vector; never through a shell. A tool that
// is not installed is not started, and one that runs past the runner's time limit is killed.

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace corvane {

enum class CaptureMode {
    standardOutput,      // stdout captured, stderr inherited
    mergedOutputAndError // stdout and stderr into one pipe, interleaved
};

struct CommandResult {
    bool started = false;          // false when the child could not be launched
    std::optional<int> exitStatus; // exit code; none when it did not start or died by a signal
    std::string output;            // captured text; empty when not valid UTF-8 or not started
    bool timedOut = false;         // started, but killed (and reaped) at the runner's time limit

    bool succeeded() const { return started && exitStatus && *exitStatus == 0; }
};

class CommandRunner {
public:
    virtual ~CommandRunner() = default;
    virtual CommandResult run(const std::string& launchPath, const std::vector<std::string>& arguments,
                              CaptureMode mode) = 0;
    // No capture: stdout and stderr inherited; waits for the child to exit.
    virtual CommandResult runAndWait(const std::string& launchPath) = 0;
};

} // namespace corvane

namespace corvane {

// The process-wide runner bound to the operating system.
std::shared_ptr<CommandRunner> systemCommandRunner();

} // namespace corvane
