#include "Platform/linux/LinuxProcessTable.h"

#include "Platform/linux/TextFiles.h"

#include <algorithm>
#include <dirent.h>
#include <limits>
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

} // namespace

ProcessUsage parseProcStatusUsage(std::string_view status) {
    std::uint64_t anon = 0, swap = 0, rss = 0;
    std::size_t pos = 0;
    while (pos < status.size()) {
        auto end = status.find('\n', pos);
        if (end == std::string_view::npos) end = status.size();
        std::string_view line = status.substr(pos, end - pos);
        pos = end + 1;
        const auto colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        const std::string_view key = line.substr(0, colon);
        std::uint64_t* target = key == "RssAnon" ? &anon : key == "VmSwap" ? &swap : key == "VmRSS" ? &rss : nullptr;
        if (target) *target = kilobytes(line.substr(colon + 1)).value_or(0);
    }
    ProcessUsage usage;
    usage.physicalFootprintBytes = bytesOf(std::min(anon, kMaxKilobytes - std::min(swap, kMaxKilobytes)) + swap);
    usage.residentBytes = bytesOf(rss);
    return usage;
}

std::optional<std::uint64_t> parseMajorFaults(std::string_view stat) {
    const auto close = stat.rfind(')');
    if (close == std::string_view::npos) return std::nullopt;
    std::string_view rest = stat.substr(close + 1);
    int field = 2; // pid and name are fields 1 and 2
    std::size_t pos = 0;
    while (pos < rest.size()) {
        while (pos < rest.size() && rest[pos] == ' ') ++pos;
        if (pos >= rest.size()) break;
        auto end = rest.find(' ', pos);
        if (end == std::string_view::npos) end = rest.size();
        if (++field == 12) return parseUInt64(rest.substr(pos, end - pos));
        pos = end;
    }
    return std::nullopt;
}

LinuxProcessTable::LinuxProcessTable(std::filesystem::path procRoot)
    : root_(std::move(procRoot)), rootText_(root_.string()) {
    if (!rootText_.empty() && rootText_.back() != '/') rootText_ += '/';
}

std::string LinuxProcessTable::pidPath(Pid pid, const char* file) const {
    std::string path = rootText_;
    path += std::to_string(pid);
    path += '/';
    path += file;
    return path;
}

std::optional<std::vector<Pid>> LinuxProcessTable::listPids() {
    DIR* dir = ::opendir(root_.c_str());
    if (dir == nullptr) return std::nullopt;
    std::vector<Pid> pids;
    while (const dirent* entry = ::readdir(dir)) {
        if (auto pid = pidFromName(entry->d_name)) pids.push_back(*pid);
    }
    ::closedir(dir);
    std::sort(pids.begin(), pids.end());
    return pids;
}

std::optional<std::string> LinuxProcessTable::processName(Pid pid) {
    auto comm = readFirstLine(pidPath(pid, "comm"));
    if (!comm || comm->empty()) return std::nullopt;
    if (comm->size() == kCommLength) {
        // A cut name: the executable's file name holds the whole of it.
        std::error_code ec;
        auto target = std::filesystem::read_symlink(pidPath(pid, "exe"), ec);
        if (!ec) {
            std::string base = target.filename().string();
            constexpr std::string_view kDeleted = " (deleted)";
            if (base.size() > kDeleted.size() && base.ends_with(kDeleted)) base.resize(base.size() - kDeleted.size());
            if (base.size() > comm->size() && base.compare(0, comm->size(), *comm) == 0) return base;
        }
    }
    return comm;
}

std::optional<ProcessUsage> LinuxProcessTable::processUsage(Pid pid) {
    auto status = readSmallFile(pidPath(pid, "status"));
    if (!status) return std::nullopt;
    ProcessUsage usage = parseProcStatusUsage(*status);
    if (auto stat = readSmallFile(pidPath(pid, "stat"))) usage.pageins = parseMajorFaults(*stat).value_or(0);
    return usage;
}

} // namespace corvane
