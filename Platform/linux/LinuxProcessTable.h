#pragma once

#include "Platform/ProcessTable.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace corvane {

// Reads /proc: footprint = RssAnon + VmSwap, resident = VmRSS, page-ins = major faults.
class LinuxProcessTable final : public ProcessTable {
public:
    explicit LinuxProcessTable(std::filesystem::path procRoot = "/proc");

    std::optional<std::vector<Pid>> listPids() override;
    std::optional<std::string> processName(Pid pid) override;
    std::optional<ProcessUsage> processUsage(Pid pid) override;

private:
    std::string pidPath(Pid pid, const char* file) const;

    std::filesystem::path root_;
    std::string rootText_;
};

// Footprint (RssAnon + VmSwap) and resident size (VmRSS) from /proc/<pid>/status text; page-ins stay 0.
// Missing or malformed lines count 0.
ProcessUsage parseProcStatusUsage(std::string_view status);

// Major faults (the 12th field) from /proc/<pid>/stat text, whose name field may hold spaces and parentheses.
std::optional<std::uint64_t> parseMajorFaults(std::string_view stat);

} // namespace corvane
