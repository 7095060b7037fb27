#pragma once

#include "Platform/ProcessTable.h"

#include <atomic>
#include <filesystem>
#include <string>
#include <string_view>

namespace corvane {

// Reads /proc: footprint = RssAnon + VmSwap, resident = VmRSS, page-ins = major faults.
// While the machine has no swap in use (checked at each listing) the cheaper statm gives the same figures.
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
    std::uint64_t pageSize_;
    std::atomic<bool> swapInUse_{true};
};

// Footprint (RssAnon + VmSwap) and resident size (VmRSS) from /proc/<pid>/status text; page-ins stay 0.
// Missing or malformed lines count 0.
ProcessUsage parseProcStatusUsage(std::string_view status);

// Footprint and resident size from /proc/<pid>/statm text (resident − shared pages, resident pages), for a
// process with nothing swapped out; none when malformed.
std::optional<ProcessUsage> parseProcStatmUsage(std::string_view statm, std::uint64_t pageSize);

// Major faults (the 12th field) from /proc/<pid>/stat text, whose name field may hold spaces and parentheses.
std::optional<std::uint64_t> parseMajorFaults(std::string_view stat);

} // namespace corvane
