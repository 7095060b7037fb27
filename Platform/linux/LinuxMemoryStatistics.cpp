/*
 * Turns /proc/meminfo and the mm_stat files of zram devices into page counts, total memory and
 * swap use. vmPageCounts, memorySize, swapUsage and snapshot take lock_, parse meminfo once and
 * pass the result to helpers that neither lock nor read meminfo themselves. Page counts may also
 * need zram, whose open files are kept between calls under the same lock. Unreadable meminfo gives
 * no figures, while a single missing line counts as 0 in the page counts.
 */
#include "Platform/linux/LinuxMemoryStatistics.h"

#include "Platform/linux/SysfsValues.h"
#include "Platform/linux/TextFiles.h"

#include <algorithm>
#include <limits>
#include <mutex>
#include <unistd.h>

namespace corvane {

namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// Compares with the room left instead of adding first, since the sum itself could wrap: kMax - 1
// plus 5 gives kMax.
std::uint64_t saturatingAdd(std::uint64_t a, std::uint64_t b) { return b > kMax - a ? kMax : a + b; }

} // namespace

namespace {

// Calls visit(key, bytes) for each well-formed line, in file order.
template <typename Visit> void forEachMeminfoValue(std::string_view text, Visit visit) {
    forEachLine(text, [&](std::string_view line) {
        // "MemTotal: 2048 kB" is visited as MemTotal with 2097152; a value without the unit is
        // passed on unscaled. The key is a view into `text`.
        const auto colon = line.find(':');
        if (colon == std::string_view::npos || colon == 0) return;
        std::string_view value = trim(line.substr(colon + 1));
        std::uint64_t scale = 1;
        if (value.ends_with("kB")) {
            value = trim(value.substr(0, value.size() - 2));
            scale = 1024;
        }
        auto number = parseUInt64(value);
        // Tested by division before multiplying, so a kB figure above 2^54 - 1 is skipped rather
        // than wrapped.
        if (!number || *number > kMax / scale) return;
        visit(line.substr(0, colon), *number * scale);
    });
}

// The lines the figures are made of, each the first of its key.
enum Field : std::size_t {
    kMemTotal,
    kMemFree,
    kActive,
    kInactive,
    kUnevictable,
    kSUnreclaim,
    kKernelStack,
    kPageTables,
    kSwapTotal,
    kSwapFree,
    kZswap,
    // Sizes both arrays below, so it has to stay last.
    kFieldCount
};
// Indexed by Field, so the names must stand in the same order as the enumerators; a new figure
// needs an entry at the same place in both.
constexpr std::string_view kFieldNames[kFieldCount] = {"MemTotal",    "MemFree",    "Active",      "Inactive",
                                                       "Unevictable", "SUnreclaim", "KernelStack", "PageTables",
                                                       "SwapTotal",   "SwapFree",   "Zswap"};

} // namespace

// Keeps a missing line apart from a zero: totalBytes and swap look at the optional itself, while
// get reads a missing line as 0.
struct LinuxMemoryStatistics::Meminfo {
    std::optional<std::uint64_t> fields[kFieldCount];
    std::uint64_t get(Field field) const { return fields[field].value_or(0); }
};

std::map<std::string, std::uint64_t> parseMeminfo(std::string_view text) {
    std::map<std::string, std::uint64_t> values;
    forEachMeminfoValue(text,
                        [&](std::string_view key, std::uint64_t bytes) { values.emplace(std::string(key), bytes); });
    return values;
}

// Picks the second column: "4096 1200 8192" gives 1200. Text with a single column gives none.
std::optional<std::uint64_t> parseZramCompressedBytes(std::string_view mmStat) {
    mmStat = trim(mmStat);
    const auto first = mmStat.find_first_of(" \t");
    if (first == std::string_view::npos) return std::nullopt;
    std::string_view rest = trim(mmStat.substr(first));
    const auto second = rest.find_first_of(" \t");
    // When the second column is also the last, `second` is npos and substr takes all that remains.
    return parseUInt64(rest.substr(0, second));
}

LinuxMemoryStatistics::LinuxMemoryStatistics(const std::filesystem::path& procRoot, std::filesystem::path sysRoot,
                                             std::uint64_t pageSize)
    : sysRoot_(std::move(sysRoot)), meminfo_(KeptOpenFile::shared(procRoot / "meminfo")), pageSize_(pageSize) {
    // A page size of 0 asks the system for its own. If that fails too, 0 stays and pageSize and
    // pageCounts return none, which also keeps pages() from dividing by zero.
    if (pageSize_ == 0) {
        const long size = ::sysconf(_SC_PAGESIZE);
        pageSize_ = size > 0 ? static_cast<std::uint64_t>(size) : 0;
    }
}

std::optional<LinuxMemoryStatistics::Meminfo> LinuxMemoryStatistics::meminfo() {
    auto text = meminfo_->readRecent(kSharedReadAge);
    if (!text) return std::nullopt;
    Meminfo values;
    bool any = false;
    forEachMeminfoValue(*text, [&](std::string_view key, std::uint64_t bytes) {
        any = true;
        for (std::size_t field = 0; field < kFieldCount; ++field) {
            if (key == kFieldNames[field]) {
                if (!values.fields[field]) values.fields[field] = bytes;
                break;
            }
        }
    });
    // Text without one well-formed line is treated like a failed read, not as a machine whose
    // figures are all 0.
    if (!any) return std::nullopt;
    return values;
}

std::optional<std::uint64_t> LinuxMemoryStatistics::pageSize() {
    if (pageSize_ == 0) return std::nullopt;
    return pageSize_;
}

// The reference leads to a member that the next relisting replaces, so it may be used only while
// the caller holds lock_.
const std::vector<std::unique_ptr<KeptOpenFile>>& LinuxMemoryStatistics::zramStatFiles() {
    // Which block devices are zram changes only when one is set up; listing /sys/block every few seconds
    // instead of every sample keeps the per-second cost down.
    constexpr auto kRelistEvery = std::chrono::seconds(5);
    const auto now = std::chrono::steady_clock::now();
    if (zramListedAt_ && now - *zramListedAt_ < kRelistEvery) return zramStatFiles_;
    // A device still listed keeps its open file.
    std::vector<std::unique_ptr<KeptOpenFile>> listed;
    const auto block = sysRoot_ / "block";
    for (const std::string& name : sortedEntryNames(block)) {
        if (!name.starts_with("zram")) continue;
        const auto path = block / name / "mm_stat";
        // Entries already moved to `listed` are left null in the old vector, hence the test of
        // `file` before its path.
        const auto kept = std::find_if(zramStatFiles_.begin(), zramStatFiles_.end(),
                                       [&](const auto& file) { return file && file->path() == path; });
        listed.push_back(kept != zramStatFiles_.end() ? std::move(*kept) : std::make_unique<KeptOpenFile>(path));
    }
    // Devices no longer listed have their files destroyed here with the old vector.
    zramStatFiles_ = std::move(listed);
    zramListedAt_ = now;
    return zramStatFiles_;
}

std::uint64_t LinuxMemoryStatistics::zramCompressedBytes() {
    std::uint64_t total = 0;
    for (const auto& file : zramStatFiles()) {
        if (auto text = file->read()) {
            // A device whose file cannot be read or parsed adds nothing, and the others still
            // count.
            total = saturatingAdd(total, parseZramCompressedBytes(*text).value_or(0));
        }
    }
    return total;
}

std::optional<VMPageCounts> LinuxMemoryStatistics::pageCounts(const std::optional<Meminfo>& values) {
    if (!values || pageSize_ == 0) return std::nullopt;
    const auto pages = [&](std::uint64_t bytes) { return bytes / pageSize_; };
    VMPageCounts counts;
    counts.freeCount = pages(values->get(kMemFree));
    counts.activeCount = pages(values->get(kActive));
    counts.inactiveCount = pages(values->get(kInactive));
    // Summed in bytes and divided once, so remainders are not lost four times: four figures of
    // 6144 bytes make 6 pages of 4096, where dividing each first would give 4.
    counts.wireCount = pages(saturatingAdd(saturatingAdd(values->get(kUnevictable), values->get(kSUnreclaim)),
                                           saturatingAdd(values->get(kKernelStack), values->get(kPageTables))));
    const std::uint64_t zswap = values->get(kZswap);
    // The zram files are read only when Zswap is missing or 0; the two are not added together.
    counts.compressorPageCount = pages(zswap > 0 ? zswap : zramCompressedBytes());
    return counts;
}

std::optional<std::uint64_t> LinuxMemoryStatistics::totalBytes(const std::optional<Meminfo>& values) {
    if (!values) return std::nullopt;
    return values->fields[kMemTotal];
}

std::optional<SwapUsage> LinuxMemoryStatistics::swap(const std::optional<Meminfo>& values) {
    if (!values) return std::nullopt;
    const auto& total = values->fields[kSwapTotal];
    const auto& free = values->fields[kSwapFree];
    // Both lines are needed: without one of them the used part cannot be worked out, and no figure
    // is given.
    if (!total || !free) return std::nullopt;
    // A free figure above the total is a torn read; report nothing used rather than a wrapped number.
    return SwapUsage{*total, *total >= *free ? *total - *free : 0};
}

std::optional<VMPageCounts> LinuxMemoryStatistics::vmPageCounts() {
    std::lock_guard guard(lock_);
    // The lock stays held through pageCounts because that may rebuild the list of zram files.
    return pageCounts(meminfo());
}

std::optional<std::uint64_t> LinuxMemoryStatistics::memorySize() {
    std::lock_guard guard(lock_);
    return totalBytes(meminfo());
}

std::optional<SwapUsage> LinuxMemoryStatistics::swapUsage() {
    std::lock_guard guard(lock_);
    return swap(meminfo());
}

// Goes through the helpers, as vmPageCounts and its like would take lock_ a second time and each
// parse meminfo again.
MemorySnapshot LinuxMemoryStatistics::snapshot() {
    std::lock_guard guard(lock_);
    // One read of /proc/meminfo serves every figure.
    const auto values = meminfo();
    MemorySnapshot snapshot;
    snapshot.pageSize = pageSize();
    snapshot.pageCounts = pageCounts(values);
    snapshot.swap = swap(values);
    snapshot.memorySize = totalBytes(values);
    return snapshot;
}

} // namespace corvane
