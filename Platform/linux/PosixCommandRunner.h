#pragma once
// The command runner on POSIX: posix_spawn by absolute path, pipes that close on exec, no shell.

#include "Platform/CommandRunner.h"

namespace corvane {

class PosixCommandRunner final : public CommandRunner {
public:
    CommandResult run(const std::string& launchPath, const std::vector<std::string>& arguments,
                      CaptureMode mode) override;
    CommandResult runAndWait(const std::string& launchPath) override;
};

// Bytes as text when they are valid UTF-8 (NUL bytes included), else the empty string.
std::string utf8TextOrEmpty(std::string bytes);

} // namespace corvane
