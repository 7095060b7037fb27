#pragma once
// The command runner on POSIX: posix_spawn by absolute path, pipes that close on exec, no shell.

#include "Platform/CommandRunner.h"

#include <chrono>

namespace corvane {

class PosixCommandRunner final : public CommandRunner {
public:
    static constexpr std::chrono::milliseconds defaultTimeLimit = std::chrono::seconds(30);

    // A child still running timeLimit after its start is killed with SIGKILL and reaped.
    explicit PosixCommandRunner(std::chrono::milliseconds timeLimit = defaultTimeLimit);

    CommandResult run(const std::string& launchPath, const std::vector<std::string>& arguments,
                      CaptureMode mode) override;
    CommandResult runAndWait(const std::string& launchPath) override;

private:
    std::chrono::milliseconds timeLimit_;
};

// True for an absolute path to an existing regular file this process may execute; nothing else is
// spawned, so a missing tool costs a stat rather than a process on every call.
bool isLaunchableTool(const std::string& launchPath);

// Bytes as text when they are valid UTF-8 (NUL bytes included), else the empty string.
std::string utf8TextOrEmpty(std::string bytes);

} // namespace corvane
