/*
 * Finds the running program's own path through the /proc/self/exe link, or gives none when that
 * cannot be read.
 */
#include "Platform/RunningExecutable.h"

#include <filesystem>
#include <system_error>

namespace corvane {

std::optional<std::string> runningExecutablePath() {
    std::error_code error;
    auto target = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error || target.empty()) return std::nullopt;
    return target.string();
}

} // namespace corvane
