/*
 * Matches given process IDs to libvirt domains through libvirt's pid files, then reads or sets
 * each domain's memory size. The library is loaded with dlopen on first use, and all sessions
 * share that one table of functions. Each operation opens its own connection and domain and closes
 * them at its end, so a device keeps only a URI, a name and its timings. libvirt counts in KiB and
 * the results here are in bytes, so every crossing converts by 1024.
 */
#include "Platform/linux/LibvirtBalloons.h"

#include "Platform/linux/TextFiles.h"

#include <libvirt/libvirt.h>
#include <libvirt/virterror.h>

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace corvane {

namespace {

// The few entry points used, looked up once in Debian's library; the header gives their types only.
struct Libvirt {
    decltype(&virInitialize) initialize = nullptr;
    decltype(&virConnectOpen) connectOpen = nullptr;
    decltype(&virConnectClose) connectClose = nullptr;
    decltype(&virDomainLookupByName) lookupByName = nullptr;
    decltype(&virDomainFree) domainFree = nullptr;
    decltype(&virDomainGetInfo) getInfo = nullptr;
    decltype(&virDomainMemoryStats) memoryStats = nullptr;
    decltype(&virDomainSetMemoryFlags) setMemoryFlags = nullptr;
    decltype(&virDomainSetMemoryStatsPeriod) setMemoryStatsPeriod = nullptr;
    decltype(&virGetLastErrorMessage) lastErrorMessage = nullptr;
    decltype(&virSetErrorFunc) setErrorFunc = nullptr;
    // Empty once all the functions are found and the library is initialised. Otherwise it says why
    // not, and the pointers above may be null.
    std::string failure;
};

// Returns whether the symbol was found, so lookups can be chained with && and stop at the first
// one missing.
template <typename F> bool bind(void* library, const char* name, F& slot) {
    slot = reinterpret_cast<F>(::dlsym(library, name));
    return slot != nullptr;
}

void quiet(void*, virErrorPtr) {}

const Libvirt& libvirt() {
    // A static local is initialised once, even when several threads arrive together. A failed load
    // is kept as well, so a library installed later is noticed only after a restart.
    static const Libvirt loaded = [] {
        Libvirt api;
        void* library = ::dlopen("libvirt.so.0", RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) {
            api.failure = "the libvirt library (libvirt0) is not installed";
            return api;
        }
        const bool all =
            bind(library, "virInitialize", api.initialize) && bind(library, "virConnectOpen", api.connectOpen) &&
            bind(library, "virConnectClose", api.connectClose) &&
            bind(library, "virDomainLookupByName", api.lookupByName) &&
            bind(library, "virDomainFree", api.domainFree) && bind(library, "virDomainGetInfo", api.getInfo) &&
            bind(library, "virDomainMemoryStats", api.memoryStats) &&
            bind(library, "virDomainSetMemoryFlags", api.setMemoryFlags) &&
            bind(library, "virDomainSetMemoryStatsPeriod", api.setMemoryStatsPeriod) &&
            bind(library, "virGetLastErrorMessage", api.lastErrorMessage) &&
            bind(library, "virSetErrorFunc", api.setErrorFunc);
        if (!all) {
            api.failure = "the libvirt library lacks an entry point it needs";
            return api;
        }
        if (api.initialize() != 0) {
            api.failure = "the libvirt library did not initialise";
            return api;
        }
        // Errors are read with virGetLastErrorMessage, not printed on our output.
        api.setErrorFunc(nullptr, quiet);
        return api;
    }();
    return loaded;
}

// One connection and the domain, for one operation; closed after.
class DomainSession {
public:
    // Stops at the first failure, so callers check ok() before using the domain or asking for
    // statistics. If the library did not load, even error() would call through a null pointer.
    DomainSession(const std::string& uri, const std::string& name) : api_(libvirt()) {
        if (!api_.failure.empty()) {
            failure_ = api_.failure;
            return;
        }
        connection_ = api_.connectOpen(uri.c_str());
        if (connection_ == nullptr) {
            failure_ = "libvirt's " + uri + " connection refused: " + error();
            return;
        }
        domain_ = api_.lookupByName(connection_, name.c_str());
        if (domain_ == nullptr) failure_ = "libvirt does not know domain " + name + ": " + error();
    }
    // The domain is released before the connection it came from. Either may be null when the
    // constructor stopped early.
    ~DomainSession() {
        if (domain_ != nullptr) api_.domainFree(domain_);
        if (connection_ != nullptr) api_.connectClose(connection_);
    }
    DomainSession(const DomainSession&) = delete;
    DomainSession& operator=(const DomainSession&) = delete;

    bool ok() const { return failure_.empty(); }
    const std::string& failure() const { return failure_; }
    const Libvirt& api() const { return api_; }
    virDomainPtr domain() const { return domain_; }
    // Ask right after the failing call and on the same thread: libvirt keeps the last error per
    // thread, and a later call may replace it.
    std::string error() const {
        const char* message = api_.lastErrorMessage();
        return message ? message : "unknown error";
    }

    // Statistics by tag, in KiB (last-update in seconds).
    std::vector<std::pair<int, unsigned long long>> stats() const {
        virDomainMemoryStatStruct raw[VIR_DOMAIN_MEMORY_STAT_NR];
        // A failure returns -1, which leaves the list empty, so callers see it as every statistic
        // being absent.
        const int n = api_.memoryStats(domain_, raw, VIR_DOMAIN_MEMORY_STAT_NR, 0);
        std::vector<std::pair<int, unsigned long long>> out;
        out.reserve(n > 0 ? static_cast<std::size_t>(n) : 0);
        for (int i = 0; i < n; ++i) out.emplace_back(raw[i].tag, raw[i].val);
        return out;
    }

private:
    const Libvirt& api_;
    virConnectPtr connection_ = nullptr;
    virDomainPtr domain_ = nullptr;
    std::string failure_;
};

std::optional<unsigned long long> stat(const std::vector<std::pair<int, unsigned long long>>& stats, int tag) {
    for (const auto& [t, value] : stats) {
        if (t == tag) return value;
    }
    return std::nullopt;
}

// None unless there is a nonzero total and a usable figure. Where the guest gives no usable
// figure, unused plus disk caches stands in: with 1048576 KiB unused and 524288 KiB of caches,
// usable is 1572864 KiB, or 1.5 GiB.
std::optional<GuestMemoryReport> reportOf(const std::vector<std::pair<int, unsigned long long>>& stats) {
    const auto total = stat(stats, VIR_DOMAIN_MEMORY_STAT_AVAILABLE);
    auto usable = stat(stats, VIR_DOMAIN_MEMORY_STAT_USABLE);
    const auto caches = stat(stats, VIR_DOMAIN_MEMORY_STAT_DISK_CACHES);
    if (!usable) {
        if (const auto unused = stat(stats, VIR_DOMAIN_MEMORY_STAT_UNUSED)) usable = *unused + caches.value_or(0);
    }
    if (!total || !usable || *total == 0) return std::nullopt;
    // Usable is capped at the total, so the estimate above can never report more free memory than
    // the guest has.
    GuestMemoryReport report{*total * 1024, std::min(*usable, *total) * 1024};
    if (caches) report.diskCachesBytes = *caches * 1024;
    return report;
}

class LibvirtBalloonDevice final : public MemoryBalloonDevice {
public:
    LibvirtBalloonDevice(std::string uri, std::string name, BalloonSettleTiming timing)
        : uri_(std::move(uri)), name_(std::move(name)), timing_(timing) {}

    // Only a failed session or missing domain figures set failure. A guest that reports nothing
    // leaves guest empty, with both sizes still filled in.
    BalloonReading read(bool askGuest) override {
        BalloonReading reading;
        DomainSession session(uri_, name_);
        if (!session.ok()) {
            reading.failure = session.failure();
            return reading;
        }
        virDomainInfo info{};
        if (session.api().getInfo(session.domain(), &info) != 0) {
            reading.failure = "libvirt gave no memory figures: " + session.error();
            return reading;
        }
        reading.fullBytes = static_cast<std::uint64_t>(info.maxMem) * 1024;
        auto stats = session.stats();
        // The balloon statistic is preferred; the domain info's current memory is the fallback
        // when the statistics lack it.
        reading.actualBytes = stat(stats, VIR_DOMAIN_MEMORY_STAT_ACTUAL_BALLOON).value_or(info.memory) * 1024;
        reading.guest = reportOf(stats);
        if (!reading.guest && askGuest) {
            // The guest reports only once asked to; ask now, as a reclamation needs its figures.
            const auto stale = stat(stats, VIR_DOMAIN_MEMORY_STAT_LAST_UPDATE).value_or(0);
            // Turns on reports every 2 s for the running domain only. The loop then looks up to 15
            // times, 200 ms apart, so about 3 s at most. Figures count only when their update time
            // is later than the one seen before asking, so old ones are not taken for the answer.
            if (session.api().setMemoryStatsPeriod(session.domain(), 2, VIR_DOMAIN_AFFECT_LIVE) == 0) {
                for (int i = 0; i < 15 && !reading.guest; ++i) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(200));
                    stats = session.stats();
                    if (stat(stats, VIR_DOMAIN_MEMORY_STAT_LAST_UPDATE).value_or(0) > stale)
                        reading.guest = reportOf(stats);
                }
            }
        }
        return reading;
    }

    BalloonMove setTargetVirtualMachineMemorySize(std::uint64_t bytes) override {
        BalloonMove move;
        DomainSession session(uri_, name_);
        if (!session.ok()) {
            move.failure = session.failure();
            return move;
        }
        std::string failure;
        // Gives the starting size and then every poll of settleBalloon, so both follow the same
        // rule. It borrows the session, which must therefore stay open until settling ends.
        const auto actual = [&session](std::string& why) -> std::optional<std::uint64_t> {
            virDomainInfo info{};
            if (session.api().getInfo(session.domain(), &info) != 0) {
                why = "libvirt gave no memory figures: " + session.error();
                return std::nullopt;
            }
            return stat(session.stats(), VIR_DOMAIN_MEMORY_STAT_ACTUAL_BALLOON).value_or(info.memory) * 1024;
        };
        const auto before = actual(failure);
        if (!before) {
            move.failure = failure;
            return move;
        }
        // Both sizes are set before the request, so a refusal reports the size as unchanged
        // instead of zero.
        move.beforeBytes = move.afterBytes = *before;
        // Dividing rounds down to whole KiB: 1073743000 bytes becomes 1048577 KiB. Settling still
        // aims at the byte value, and the lost fraction is far below its tolerance. The flag
        // changes the running guest, not its stored configuration.
        if (session.api().setMemoryFlags(session.domain(), static_cast<unsigned long>(bytes / 1024),
                                         VIR_DOMAIN_AFFECT_LIVE) != 0) {
            move.failure = "libvirt refused the new memory size: " + session.error();
            return move;
        }
        // The request only sets a goal that the guest works towards, so the size reached is known
        // only after waiting.
        return settleBalloon(*before, bytes, actual, timing_);
    }

private:
    std::string uri_;
    std::string name_;
    BalloonSettleTiming timing_;
};

} // namespace

std::vector<LibvirtPidFolder> libvirtPidFolders() {
    std::vector<LibvirtPidFolder> folders{{"/run/libvirt/qemu", "qemu:///system"}};
    // An unset and an empty variable are treated alike, and HOME is consulted only when the
    // runtime folder is not given. At most one session folder is added.
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
        folders.push_back({std::filesystem::path(runtime) / "libvirt/qemu/run", "qemu:///session"});
    } else if (const char* home = std::getenv("HOME"); home && *home) {
        folders.push_back({std::filesystem::path(home) / ".cache/libvirt/qemu/run", "qemu:///session"});
    }
    // As root the session connection is root's own, which the system pid folder does not cover.
    return folders;
}

std::vector<DiscoveredBalloon> discoverLibvirtBalloons(const std::vector<Pid>& machines,
                                                       const std::vector<LibvirtPidFolder>& folders,
                                                       BalloonSettleTiming timing) {
    std::vector<DiscoveredBalloon> found;
    for (const auto& folder : folders) {
        std::error_code error;
        // With the error code passed in, a folder that does not exist gives an empty range instead
        // of an exception, so a host without libvirt simply finds nothing here.
        for (const auto& entry : std::filesystem::directory_iterator(folder.folder, error)) {
            if (entry.path().extension() != ".pid") continue;
            const auto text = readFirstLine(entry.path());
            const auto pid = text ? parseInt64(*text) : std::nullopt;
            // A pid file can outlast its process, so its number counts only if it is among the
            // machines given. An unreadable or non-numeric file is skipped too.
            if (!pid || std::find(machines.begin(), machines.end(), static_cast<Pid>(*pid)) == machines.end()) continue;
            // The file name without its last extension serves as the domain name: web.1.pid gives
            // web.1. No connection is made yet; that waits for the first read or resize.
            found.push_back({static_cast<Pid>(*pid),
                             std::make_shared<LibvirtBalloonDevice>(folder.uri, entry.path().stem().string(), timing)});
        }
    }
    return found;
}

} // namespace corvane
