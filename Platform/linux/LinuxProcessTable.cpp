#include "Platform/linux/LinuxProcessTable.h"

#include "Platform/linux/TextFiles.h"

#include <algorithm>
#include <dirent.h>
#include <unistd.h>

namespace corvane {

namespace {

constexpr std::size_t kCommLength = 15; // the kernel cuts comm at TASK_COMM_LEN - 1

std::optional<Pid> pidFromName(const char* name) {
    if (*name < '1' || *name > '9') return std::nullopt;
    auto value = parseInt64(name);
    if (!value || *value > 0x7FFFFFFF) return std::nullopt;
    return static_cast<Pid>(*value);
}

// Value of a "Key:   123 kB" line of /proc/<pid>/status, in kB.
std::optional<std::uint64_t> statusKilobytes(std::string_view status, std::string_view key) {
    std::size_t pos = 0;
    while (pos < status.size()) {
        auto end = status.find('\n', pos);
        if (end == std::string_view::npos) end = status.size();
        std::string_view line = status.substr(pos, end - pos);
        if (line.size() > key.size() && line.substr(0, key.size()) == key && line[key.size()] == ':') {
            std::string_view value = trim(line.substr(key.size() + 1));
            if (value.size() >= 2 && value.substr(value.size() - 2) == "kB") {
                value = trim(value.substr(0, value.size() - 2));
            }
            return parseUInt64(value);
        }
        pos = end + 1;
    }
    return std::nullopt;
}

} // namespace

LinuxProcessTable::LinuxProcessTable(std::filesystem::path procRoot) : root_(std::move(procRoot)) {}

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
    const auto dir = root_ / std::to_string(pid);
    auto comm = readFirstLine(dir / "comm");
    if (!comm || comm->empty()) return std::nullopt;
    if (comm->size() == kCommLength) {
        // A cut name: the executable's file name holds the whole of it.
        std::error_code ec;
        auto target = std::filesystem::read_symlink(dir / "exe", ec);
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
    const auto dir = root_ / std::to_string(pid);
    auto status = readSmallFile(dir / "status");
    if (!status) return std::nullopt;
    ProcessUsage usage;
    const auto anon = statusKilobytes(*status, "RssAnon").value_or(0);
    const auto swap = statusKilobytes(*status, "VmSwap").value_or(0);
    usage.physicalFootprintBytes = (anon + swap) * 1024;
    usage.residentBytes = statusKilobytes(*status, "VmRSS").value_or(0) * 1024;
    if (auto stat = readSmallFile(dir / "stat")) {
        // Fields after the parenthesised name; majflt is the 12th field overall.
        const auto close = stat->rfind(')');
        if (close != std::string::npos) {
            std::string_view rest = std::string_view(*stat).substr(close + 1);
            int field = 2;
            std::size_t pos = 0;
            while (pos < rest.size()) {
                while (pos < rest.size() && rest[pos] == ' ') ++pos;
                auto end = rest.find(' ', pos);
                if (end == std::string_view::npos) end = rest.size();
                ++field;
                if (field == 12) {
                    usage.pageins = parseUInt64(rest.substr(pos, end - pos)).value_or(0);
                    break;
                }
                pos = end;
            }
        }
    }
    return usage;
}

} // namespace corvane
