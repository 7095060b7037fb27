#pragma once

#include "Platform/CpuTickSource.h"
#include "Platform/linux/KeptOpenFile.h"

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string_view>
#include <utility>

namespace corvane {

// Most bytes read of /proc/stat. Its readers share one kept-open read, which they can only do when they
// ask for the same limit.
inline constexpr std::size_t kProcStatMaxBytes = 1 << 20;

// cpuN lines of /proc/stat; system includes irq and softirq, idle includes iowait.
class LinuxCpuTicks final : public CpuTickSource {
public:
    explicit LinuxCpuTicks(const std::filesystem::path& procRoot = "/proc");
    std::optional<std::vector<ProcessorTicks>> processorTicks() override;

private:
    std::shared_ptr<KeptOpenFile> stat_;
};

// Parser of /proc/stat text, exposed for tests and fuzzing.
std::optional<std::vector<ProcessorTicks>> parseProcStat(std::string_view text);

// The same cpuN lines keyed by N (offline processors have no line, so positions alone do not name them).
std::vector<std::pair<int, ProcessorTicks>> parseProcStatByCpu(std::string_view text);

} // namespace corvane
