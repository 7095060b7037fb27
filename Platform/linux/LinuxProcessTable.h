#pragma once

#include "Platform/ProcessTable.h"
#include "Platform/linux/KeptOpenFile.h"

#include <dirent.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace corvane {

// Reads /proc: footprint = RssAnon + VmSwap, resident = VmRSS, page-ins = major faults.
// While the machine has no swap in use (checked at each listing) the cheaper statm gives the same figures.
// Names are the kernel's (comm, or the same field of stat), completed from the executable when it cut them.
class LinuxProcessTable final : public ProcessTable {
public:
    explicit LinuxProcessTable(std::filesystem::path procRoot = "/proc");

    std::optional<std::vector<Pid>> listPids() override;
    std::optional<std::string> processName(Pid pid) override;
    std::optional<ProcessUsage> processUsage(Pid pid) override;
    // One walk of the root: for each process its directory is opened once and stat read relative to it
    // (name, page-ins, resident size as the bound of the footprint); while swap is in use, status too, for
    // the exact footprint.
    // A long list is split among a few threads, each reading a contiguous slice.
    std::shared_ptr<const ProcessSnapshot> snapshot() override;
    // The same walk over the given pids only.
    std::shared_ptr<const ProcessSnapshot> snapshotOf(const std::vector<Pid>& pids) override;

    static constexpr std::size_t kProcessesPerWalker = 200;
    static constexpr std::size_t kMaxWalkers = 4;
    // How many threads walk a list of `processes` on a machine with `cores` cores (at least one).
    static std::size_t walkerCount(std::size_t processes, unsigned cores);

private:
    using FileReader = std::function<std::optional<std::string_view>(const char* file, char* buffer, std::size_t size)>;

    std::string pidPath(Pid pid, const char* file) const;
    static std::vector<Pid> listedPids(DIR* dir);
    // The tasks that exist and the last pid handed out, from loadavg; none where /proc is not the one of
    // our own pid namespace (a fixture tree, another namespace's mount), where the figures say nothing.
    std::optional<std::pair<long, long>> taskCounters();
    void remember(const std::optional<std::pair<long, long>>& counters, const std::vector<Pid>& pids);
    void checkSwapInUse();
    std::optional<ProcessUsage> memoryUsage(const FileReader& read) const;
    void readEntry(int rootDir, bool statmServes, ProcessEntry& entry) const;
    // threadsMade: how many helper threads the walk started (each takes a pid of our namespace).
    std::shared_ptr<const ProcessSnapshot> walk(DIR* dir, const std::vector<Pid>& pids, long* threadsMade = nullptr);

    std::filesystem::path root_;
    std::string rootText_;
    std::shared_ptr<KeptOpenFile> meminfo_; // shared with the memory statistics of the same refresh
    std::uint64_t pageSize_;
    std::atomic<bool> swapInUse_{true};
    std::unique_ptr<KeptOpenFile> loadavg_; // only for our own namespace's /proc
    std::mutex listMutex_;
    std::optional<std::pair<long, long>> listedAt_; // the counters read just before the last listing
    std::vector<Pid> lastListed_;
};

// Footprint (RssAnon + VmSwap) and resident size (VmRSS) from /proc/<pid>/status text; page-ins stay 0.
// Missing or malformed lines count 0.
ProcessUsage parseProcStatusUsage(std::string_view status);

// Footprint and resident size from /proc/<pid>/statm text (resident − shared pages, resident pages), for a
// process with nothing swapped out; none when malformed.
std::optional<ProcessUsage> parseProcStatmUsage(std::string_view statm, std::uint64_t pageSize);

// Major faults (the 12th field) from /proc/<pid>/stat text, whose name field may hold spaces and parentheses.
std::optional<std::uint64_t> parseMajorFaults(std::string_view stat);

struct ProcessStatFields {
    std::string name;                           // between the first "(" and the last ")"
    std::optional<std::uint64_t> flags;         // field 9
    std::optional<std::uint64_t> majorFaults;   // field 12
    std::optional<std::uint64_t> startTime;     // field 22, clock ticks since boot
    std::optional<std::uint64_t> residentPages; // field 24
};

// The name and the counters above of /proc/<pid>/stat text; none without a name field.
std::optional<ProcessStatFields> parseProcessStat(std::string_view stat);

// /proc/<pid>/stat of this machine, parsed; none when it cannot be read.
std::optional<ProcessStatFields> readProcessStat(Pid pid);

// Start time of pid in clock ticks since boot, 0 when unknown.
std::uint64_t processStartTime(Pid pid);

} // namespace corvane
