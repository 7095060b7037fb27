#pragma once

#include "Platform/ProcessTable.h"

#include <filesystem>

namespace corvane {

// Reads /proc: footprint = RssAnon + VmSwap, resident = VmRSS, page-ins = major faults.
class LinuxProcessTable final : public ProcessTable {
public:
    explicit LinuxProcessTable(std::filesystem::path procRoot = "/proc");

    std::optional<std::vector<Pid>> listPids() override;
    std::optional<std::string> processName(Pid pid) override;
    std::optional<ProcessUsage> processUsage(Pid pid) override;

private:
    std::filesystem::path root_;
};

} // namespace corvane
