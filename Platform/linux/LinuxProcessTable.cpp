#include "Platform/linux/LinuxProcessTable.h"

#include "Platform/linux/LinuxMemoryStatistics.h"
#include "Platform/linux/TextFiles.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <limits>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace corvane {

namespace {

constexpr std::size_t kCommLength = 15; // the kernel cuts comm at TASK_COMM_LEN - 1
constexpr std::uint64_t kMaxKilobytes = std::numeric_limits<std::uint64_t>::max() / 1024;

std::optional<Pid> pidFromName(const char* name) {
    if (*name < '1' || *name > '9') return std::nullopt;
    auto value = parseInt64(name);
    if (!value || *value > 0x7FFFFFFF) return std::nullopt;
    return static_cast<Pid>(*value);
}

// "123 kB" → 123; none when malformed.
std::optional<std::uint64_t> kilobytes(std::string_view value) {
    value = trim(value);
    if (value.ends_with("kB")) value = trim(value.substr(0, value.size() - 2));
    auto number = parseUInt64(value);
    if (!number || *number > kMaxKilobytes) return std::nullopt;
    return number;
}

std::uint64_t bytesOf(std::uint64_t kb) { return kb * 1024; }

// One /proc file, already opened, into buffer; the descriptor is closed. These files are generated whole
// on the first read, so a short read ends it (saving the extra read that would return 0); a file larger
// than the buffer is cut.
std::optional<std::string_view> readOpenedProcFile(int fd, char* buffer, std::size_t size) {
    if (fd < 0) return std::nullopt;
    std::size_t filled = 0;
    bool failed = false;
    while (filled < size) {
        const ssize_t n = ::read(fd, buffer + filled, size - filled);
        if (n < 0) {
            if (errno == EINTR) continue;
            failed = true; // for example the process exited after the open
            break;
        }
        if (n == 0) break;
        const bool shortRead = static_cast<std::size_t>(n) < size - filled;
        filled += static_cast<std::size_t>(n);
        if (shortRead) break;
    }
    ::close(fd);
    if (failed) return std::nullopt;
    return std::string_view(buffer, filled);
}

std::optional<std::string_view> readProcFile(const std::string& path, char* buffer, std::size_t size) {
    return readOpenedProcFile(::open(path.c_str(), O_RDONLY | O_CLOEXEC), buffer, size);
}

// A file of a process, relative to that process's directory.
std::optional<std::string_view> readProcFileAt(int processDir, const char* file, char* buffer, std::size_t size) {
    return readOpenedProcFile(::openat(processDir, file, O_RDONLY | O_CLOEXEC), buffer, size);
}

// comm holds the name and one line end; the name itself may hold anything but a zero byte.
std::optional<std::string> nameFromComm(std::optional<std::string_view> comm) {
    if (!comm) return std::nullopt;
    std::string_view name = *comm;
    if (name.ends_with('\n')) name.remove_suffix(1);
    if (name.empty()) return std::nullopt;
    return std::string(name);
}

// A name the kernel cut to 15 bytes, completed from the file name of the executable it came from.
std::string completedName(std::string comm, const std::optional<std::string>& executable) {
    if (comm.size() != kCommLength || !executable) return comm;
    std::string base = std::filesystem::path(*executable).filename().string();
    constexpr std::string_view kDeleted = " (deleted)";
    if (base.size() > kDeleted.size() && base.ends_with(kDeleted)) base.resize(base.size() - kDeleted.size());
    if (base.size() > comm.size() && base.compare(0, comm.size(), comm) == 0) return base;
    return comm;
}

std::optional<std::string> readLinkAt(int dir, const char* name) {
    char target[4096];
    const ssize_t n = ::readlinkat(dir, name, target, sizeof target);
    if (n < 0 || static_cast<std::size_t>(n) >= sizeof target) return std::nullopt;
    return std::string(target, static_cast<std::size_t>(n));
}

} // namespace

ProcessUsage parseProcStatusUsage(std::string_view status) {
    std::uint64_t anon = 0, swap = 0, rss = 0;
    forEachLine(status, [&](std::string_view line) {
        const auto colon = line.find(':');
        if (colon == std::string_view::npos) return;
        const std::string_view key = line.substr(0, colon);
        std::uint64_t* target = key == "RssAnon" ? &anon : key == "VmSwap" ? &swap : key == "VmRSS" ? &rss : nullptr;
        if (target) *target = kilobytes(line.substr(colon + 1)).value_or(0);
    });
    ProcessUsage usage;
    usage.physicalFootprintBytes = bytesOf(std::min(anon, kMaxKilobytes - std::min(swap, kMaxKilobytes)) + swap);
    usage.residentBytes = bytesOf(rss);
    return usage;
}

std::optional<ProcessUsage> parseProcStatmUsage(std::string_view statm, std::uint64_t pageSize) {
    std::uint64_t fields[3] = {};
    std::size_t pos = 0;
    for (auto& field : fields) {
        while (pos < statm.size() && statm[pos] == ' ') ++pos;
        auto end = statm.find_first_of(" \n", pos);
        if (end == std::string_view::npos) end = statm.size();
        auto value = parseUInt64(statm.substr(pos, end - pos));
        if (!value) return std::nullopt;
        field = *value;
        pos = end;
    }
    const std::uint64_t limit = pageSize ? std::numeric_limits<std::uint64_t>::max() / pageSize : 0;
    if (fields[1] > limit || fields[2] > fields[1]) return std::nullopt;
    ProcessUsage usage;
    usage.physicalFootprintBytes = (fields[1] - fields[2]) * pageSize;
    usage.residentBytes = fields[1] * pageSize;
    return usage;
}

namespace {

// Fields 3 onwards of stat text, after the name's closing parenthesis; visit(number, text) until it
// returns false.
template <typename Visit> void forEachStatField(std::string_view rest, Visit visit) {
    int field = 2; // pid and name are fields 1 and 2
    std::size_t pos = 0;
    while (pos < rest.size()) {
        while (pos < rest.size() && rest[pos] == ' ') ++pos;
        if (pos >= rest.size()) break;
        auto end = rest.find_first_of(" \n", pos);
        if (end == std::string_view::npos) end = rest.size();
        if (!visit(++field, rest.substr(pos, end - pos))) return;
        pos = end;
    }
}

} // namespace

std::optional<std::uint64_t> parseMajorFaults(std::string_view stat) {
    const auto close = stat.rfind(')');
    if (close == std::string_view::npos) return std::nullopt;
    std::optional<std::uint64_t> faults;
    forEachStatField(stat.substr(close + 1), [&](int field, std::string_view text) {
        if (field != 12) return true;
        faults = parseUInt64(text);
        return false;
    });
    return faults;
}

std::optional<ProcessStatFields> parseProcessStat(std::string_view stat) {
    const auto open = stat.find('(');
    const auto close = stat.rfind(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open) return std::nullopt;
    ProcessStatFields fields;
    fields.name = std::string(stat.substr(open + 1, close - open - 1));
    forEachStatField(stat.substr(close + 1), [&](int field, std::string_view text) {
        if (field == 9) fields.flags = parseUInt64(text);
        if (field == 12) fields.majorFaults = parseUInt64(text);
        if (field == 22) fields.startTime = parseUInt64(text);
        if (field == 24) fields.residentPages = parseUInt64(text);
        return field < 24;
    });
    return fields;
}

std::optional<ProcessStatFields> readProcessStat(Pid pid) {
    if (pid <= 0) return std::nullopt;
    char buffer[1024];
    const auto text = readProcFile("/proc/" + std::to_string(pid) + "/stat", buffer, sizeof buffer);
    return text ? parseProcessStat(*text) : std::nullopt;
}

std::uint64_t processStartTime(Pid pid) {
    const auto stat = readProcessStat(pid);
    return stat ? stat->startTime.value_or(0) : 0;
}

LinuxProcessTable::LinuxProcessTable(std::filesystem::path procRoot)
    : root_(std::move(procRoot)), rootText_(root_.string()), meminfo_(KeptOpenFile::shared(root_ / "meminfo")) {
    if (!rootText_.empty() && rootText_.back() != '/') rootText_ += '/';
    const long page = ::sysconf(_SC_PAGESIZE);
    pageSize_ = page > 0 ? static_cast<std::uint64_t>(page) : 0;
    std::error_code error;
    const auto self = std::filesystem::read_symlink(root_ / "self", error);
    if (!error && self.string() == std::to_string(::getpid()))
        loadavg_ = std::make_unique<KeptOpenFile>(root_ / "loadavg");
}

std::string LinuxProcessTable::pidPath(Pid pid, const char* file) const {
    std::string path = rootText_;
    path += std::to_string(pid);
    path += '/';
    path += file;
    return path;
}

std::optional<std::vector<Pid>> LinuxProcessTable::listPids() {
    checkSwapInUse();
    // Listing /proc is most of what a renewal of a list of a few processes costs, and on a quiet machine it
    // finds the same pids every time. While no task was made since the last listing (the last pid handed
    // out is the same) and none ended (as many tasks as then), that listing still holds. The counters are
    // read before a new listing, so a task made during it is not missed by the next call.
    const auto counters = taskCounters();
    if (counters) {
        std::lock_guard lock(listMutex_);
        if (listedAt_ == counters) return lastListed_;
    }
    DIR* dir = ::opendir(root_.c_str());
    if (dir == nullptr) return std::nullopt;
    auto pids = listedPids(dir);
    ::closedir(dir);
    remember(counters, pids);
    return pids;
}

void LinuxProcessTable::remember(const std::optional<std::pair<long, long>>& counters, const std::vector<Pid>& pids) {
    std::lock_guard lock(listMutex_);
    listedAt_ = counters;
    lastListed_ = pids;
}

std::optional<std::pair<long, long>> LinuxProcessTable::taskCounters() {
    if (!loadavg_) return std::nullopt;
    // "0.20 0.18 0.12 1/80 11206": running/tasks, then the last pid handed out in our namespace.
    const auto text = loadavg_->read();
    if (!text) return std::nullopt;
    const auto slash = text->find('/');
    if (slash == std::string::npos) return std::nullopt;
    const auto tasksEnd = text->find(' ', slash);
    if (tasksEnd == std::string::npos) return std::nullopt;
    const auto tasks = parseInt64(std::string_view(*text).substr(slash + 1, tasksEnd - slash - 1));
    const auto last = parseInt64(trim(std::string_view(*text).substr(tasksEnd + 1)));
    if (!tasks || !last) return std::nullopt;
    return std::pair<long, long>{static_cast<long>(*tasks), static_cast<long>(*last)};
}

std::vector<Pid> LinuxProcessTable::listedPids(DIR* dir) {
    std::vector<Pid> pids;
    while (const dirent* entry = ::readdir(dir)) {
        if (auto pid = pidFromName(entry->d_name)) pids.push_back(*pid);
    }
    std::sort(pids.begin(), pids.end());
    return pids;
}

void LinuxProcessTable::checkSwapInUse() {
    // Swapped-out pages only show in status; without swap in use statm says the same for less.
    bool swapInUse = true;
    if (auto meminfo = meminfo_->readRecent(kSharedReadAge)) {
        const auto values = parseMeminfo(*meminfo);
        const auto total = values.find("SwapTotal"), free = values.find("SwapFree");
        swapInUse = total == values.end() || free == values.end() || total->second != free->second;
    }
    swapInUse_.store(swapInUse);
}

std::optional<std::string> LinuxProcessTable::processName(Pid pid) {
    char buffer[256];
    auto comm = nameFromComm(readProcFile(pidPath(pid, "comm"), buffer, sizeof buffer));
    if (!comm) return std::nullopt;
    std::optional<std::string> executable;
    if (comm->size() == kCommLength) {
        std::error_code ec;
        auto target = std::filesystem::read_symlink(pidPath(pid, "exe"), ec);
        if (!ec) executable = target.string();
    }
    return completedName(std::move(*comm), executable);
}

std::optional<ProcessUsage> LinuxProcessTable::memoryUsage(const FileReader& read) const {
    char buffer[8192];
    if (!swapInUse_.load() && pageSize_ != 0) {
        if (auto statm = read("statm", buffer, sizeof buffer)) {
            // A zombie or kernel thread has nothing resident.
            return parseProcStatmUsage(*statm, pageSize_).value_or(ProcessUsage{});
        }
    }
    auto status = read("status", buffer, sizeof buffer);
    if (!status) return std::nullopt;
    return parseProcStatusUsage(*status);
}

std::optional<ProcessUsage> LinuxProcessTable::processUsage(Pid pid) {
    // Both files through one directory descriptor: figures of one process, even if the pid is reused.
    const int processDir = ::open(pidPath(pid, "").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (processDir < 0) return std::nullopt;
    auto usage = memoryUsage([&](const char* file, char* buffer, std::size_t size) {
        return readProcFileAt(processDir, file, buffer, size);
    });
    if (usage) {
        char buffer[1024];
        if (auto stat = readProcFileAt(processDir, "stat", buffer, sizeof buffer)) {
            usage->pageins = parseMajorFaults(*stat).value_or(0);
        }
    }
    ::close(processDir);
    return usage;
}

void LinuxProcessTable::readEntry(int rootDir, bool statmServes, ProcessEntry& entry) const {
    const std::uint64_t pageLimit = pageSize_ ? std::numeric_limits<std::uint64_t>::max() / pageSize_ : 0;
    const auto boundServes = [&](const ProcessStatFields& stat) {
        return statmServes && stat.residentPages && *stat.residentPages <= pageLimit;
    };
    const auto setBound = [&](const ProcessStatFields& stat) {
        // Nothing swapped out: the footprint (anonymous resident pages) is at most the resident size.
        const std::uint64_t resident = *stat.residentPages * pageSize_;
        entry.usage = ProcessUsage{resident, resident, stat.majorFaults.value_or(0)};
        entry.footprintIsBound = true;
    };
    char buffer[1024];
    // Most processes need their stat file only: one open by path, a third of the calls of the full form.
    // While swap is in use no stat alone serves, so the path is not tried.
    if (statmServes) {
        char statPath[32];
        std::snprintf(statPath, sizeof statPath, "%d/stat", static_cast<int>(entry.pid));
        if (auto text = readProcFileAt(rootDir, statPath, buffer, sizeof buffer)) {
            if (auto stat = parseProcessStat(*text); stat && boundServes(*stat) && stat->name.size() != kCommLength) {
                setBound(*stat);
                if (!stat->name.empty()) entry.name = std::move(stat->name);
                return;
            }
        }
    }
    // Every file below comes from this one directory, so from the one process it names even if its pid is
    // reused meanwhile (stat is read again through it for that reason).
    const int processDir = ::openat(rootDir, std::to_string(entry.pid).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (processDir < 0) return; // gone since the listing
    std::optional<ProcessStatFields> stat;
    if (auto text = readProcFileAt(processDir, "stat", buffer, sizeof buffer)) stat = parseProcessStat(*text);
    if (stat && boundServes(*stat)) {
        setBound(*stat);
    } else {
        entry.usage = memoryUsage([&](const char* file, char* text, std::size_t size) {
            return readProcFileAt(processDir, file, text, size);
        });
        if (entry.usage && stat) entry.usage->pageins = stat->majorFaults.value_or(0);
    }
    if (stat && !stat->name.empty()) {
        std::optional<std::string> executable;
        if (stat->name.size() == kCommLength) executable = readLinkAt(processDir, "exe");
        entry.name = completedName(std::move(stat->name), executable);
    }
    ::close(processDir);
}

std::size_t LinuxProcessTable::walkerCount(std::size_t processes, unsigned cores) {
    // Reading a process's stat is kernel work of some microseconds; with a thousand processes that is tens
    // of milliseconds on one core, which the user waits for when the popover opens. A few walkers split it;
    // a short list is not worth a thread.
    const std::size_t byWork = processes / kProcessesPerWalker;
    return std::max<std::size_t>(1, std::min<std::size_t>({byWork, kMaxWalkers, std::max(cores, 1u)}));
}

std::shared_ptr<const ProcessSnapshot> LinuxProcessTable::snapshot() {
    DIR* dir = ::opendir(root_.c_str());
    if (dir == nullptr) return nullptr;
    const auto before = taskCounters();
    const auto pids = listedPids(dir);
    long threadsMade = 0;
    auto taken = walk(dir, pids, &threadsMade);
    ::closedir(dir);
    // The walk's own helpers, started and ended, leave the counters moved by exactly their number; moved so
    // and no further, nothing else was made or ended meanwhile and the listing holds past the walk.
    const auto after = taskCounters();
    const bool onlyOurs =
        before && after && after->first == before->first && after->second == before->second + threadsMade;
    remember(onlyOurs ? after : before, pids);
    return taken;
}

std::shared_ptr<const ProcessSnapshot> LinuxProcessTable::snapshotOf(const std::vector<Pid>& pids) {
    DIR* dir = ::opendir(root_.c_str());
    if (dir == nullptr) {
        auto none = std::make_shared<ProcessSnapshot>();
        for (Pid pid : pids) none->push_back(ProcessEntry{pid});
        return none;
    }
    auto taken = walk(dir, pids);
    ::closedir(dir);
    return taken;
}

std::shared_ptr<const ProcessSnapshot> LinuxProcessTable::walk(DIR* dir, const std::vector<Pid>& pids,
                                                               long* threadsMade) {
    checkSwapInUse();
    const bool statmServes = !swapInUse_.load() && pageSize_ != 0;
    const int rootDir = ::dirfd(dir);
    auto taken = std::make_shared<ProcessSnapshot>();
    taken->reserve(pids.size());
    for (Pid pid : pids) taken->push_back(ProcessEntry{pid});
    // The core count is read from sysfs at each call; once is enough.
    static const unsigned cores = std::thread::hardware_concurrency();
    const std::size_t walkers = walkerCount(pids.size(), cores);
    // Each walker fills its own contiguous slice, so the listing order stays and no entry is shared.
    const auto walkSlice = [&](std::size_t index) {
        const std::size_t begin = taken->size() * index / walkers;
        const std::size_t end = taken->size() * (index + 1) / walkers;
        for (std::size_t i = begin; i < end; ++i) readEntry(rootDir, statmServes, (*taken)[i]);
    };
    std::vector<std::thread> helpers;
    helpers.reserve(walkers - 1);
    for (std::size_t index = 1; index < walkers; ++index) {
        try {
            helpers.emplace_back(walkSlice, index);
        } catch (const std::system_error&) {
            walkSlice(index); // no thread to be had: this one walks that slice too
        }
    }
    walkSlice(0);
    for (auto& helper : helpers) helper.join();
    if (threadsMade) *threadsMade = static_cast<long>(helpers.size());
    return taken;
}

} // namespace corvane
