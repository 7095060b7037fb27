/*
 * Moves the threads of a process into the background and brings them back. pin notes each thread's
 * policy, I/O priority and affinity before changing them, and unpin uses those notes to undo what
 * still looks as pinning left it. Both run under the mutex that setBackgroundPriority takes, which
 * guards pinned_. Records are keyed by pid and compared with the process start time, so one left
 * by an earlier process with the same pid is dropped. The other methods open processes, give
 * reasons to leave a priority alone and find processes that run our own executable.
 */
#include "Platform/linux/LinuxProcessControl.h"

#include "Platform/linux/LinuxCpuTopology.h"
#include "Platform/linux/LinuxProcessHandle.h"
#include "Platform/linux/LinuxProcessTable.h"
#include "Platform/linux/TextFiles.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <dirent.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace corvane {

namespace {

// From linux/ioprio.h, which glibc does not wrap.
constexpr int kIoprioWhoProcess = 1;
constexpr int kIoprioClassShift = 13;
constexpr int kIoprioClassIdle = 3;
constexpr int kIoprioDefault = 0; // "none": best effort, level derived from nice
// The class sits above 13 bits of level, so idle is 3 << 13 = 24576, and shifting 24576 right by
// 13 gives the 3 back.
constexpr int kIoprioIdle = kIoprioClassIdle << kIoprioClassShift;

bool setIoPriority(pid_t tid, int value) { return syscall(SYS_ioprio_set, kIoprioWhoProcess, tid, value) == 0; }
// Gives -1 on failure, so callers test the sign before they use the class bits.
int ioPriority(pid_t tid) { return static_cast<int>(syscall(SYS_ioprio_get, kIoprioWhoProcess, tid)); }

std::vector<pid_t> threadIds(const std::filesystem::path& procRoot, Pid pid) {
    std::vector<pid_t> tids;
    const std::string dir = (procRoot / std::to_string(pid) / "task").string();
    DIR* handle = opendir(dir.c_str());
    // A process that is gone looks like one without threads: the list is empty and forEachThread
    // visits nothing.
    if (!handle) return tids;
    while (dirent* entry = readdir(handle)) {
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
        // The upper bound keeps the cast to pid_t from changing the value.
        if (auto tid = parseInt64(entry->d_name); tid && *tid > 0 && *tid <= 0x7FFFFFFF) {
            tids.push_back(static_cast<pid_t>(*tid));
        }
    }
    closedir(handle);
    return tids;
}

// Threads started while we walk the list inherit the state of their creator; a second pass catches those
// whose creator had not been handled yet. Each thread is visited once.
template <typename Visit> void forEachThread(const std::filesystem::path& procRoot, Pid pid, Visit visit) {
    std::vector<pid_t> done;
    for (int pass = 0; pass < 2; ++pass) {
        for (pid_t tid : threadIds(procRoot, pid)) {
            if (std::find(done.begin(), done.end(), tid) != done.end()) continue;
            done.push_back(tid);
            visit(tid);
        }
    }
}

bool sameMask(const cpu_set_t& a, const cpu_set_t& b) { return CPU_EQUAL(&a, &b); }

} // namespace

LinuxProcessControl::LinuxProcessControl(std::filesystem::path procRoot, std::filesystem::path sysRoot)
    : procRoot_(std::move(procRoot)), sysRoot_(std::move(sysRoot)) {}

OpenedProcess LinuxProcessControl::open(Pid pid) { return openLinuxProcess(pid); }

std::unique_ptr<ForegroundWait> LinuxProcessControl::foregroundWait() {
    return std::make_unique<LinuxForegroundWait>();
}

void LinuxProcessControl::endCapsHeldElsewhere(ProcessHandle& process) { endLinuxCapsHeldElsewhere(process); }

// No value means the priority may be changed. setBackgroundPriority does not ask here itself, so
// the check is up to its caller.
std::optional<std::string> LinuxProcessControl::priorityRefusal(Pid pid) {
    // The system's own: one starved in the idle class stalls the whole machine.
    if (pid == 1) return "it is the init process, whose priority Corvane leaves alone";
    if (isKernelThread(pid)) return "it is a kernel thread, whose priority Corvane leaves alone";
    return std::nullopt;
}

bool LinuxProcessControl::setBackgroundPriority(Pid pid, bool background) {
    // 0 would mean ourselves to the scheduler calls; negative ids name nothing.
    if (pid <= 0) return false;
    std::lock_guard guard(mutex_);
    return background ? pin(pid) : unpin(pid);
}

// May be called again for a process already pinned: known threads keep their first record, new
// ones get their own, and the background state is applied to them all once more.
bool LinuxProcessControl::pin(Pid pid) {
    const std::uint64_t startTime = processStartTime(pid);
    auto found = pinned_.find(pid);
    // Same pid but another start time means the old process ended and its number was reused, so
    // its thread records must not be applied to this one.
    if (found != pinned_.end() && found->second.startTime != startTime) {
        pinned_.erase(found);
        found = pinned_.end();
    }
    PinnedProcessState& record = found != pinned_.end() ? found->second : pinned_[pid];
    record.startTime = startTime;

    cpu_set_t efficiency;
    CPU_ZERO(&efficiency);
    const std::vector<int> cpus = readEfficiencyCpus(sysRoot_);
    for (int cpu : cpus) {
        // A cpu_set_t has room for ids below CPU_SETSIZE only.
        if (cpu < CPU_SETSIZE) CPU_SET(cpu, &efficiency);
    }
    if (!cpus.empty()) {
        // unpin compares a thread's mask with this one to tell our confinement from a mask set by
        // someone else. Without efficiency cores, affinity is not touched at all.
        record.confined = true;
        record.confinedTo = efficiency;
    }

    const sched_param idle{};
    // Remains false if no thread could be listed, so a vanished process is reported as a failure
    // although allDone starts out true.
    bool mainThreadDone = false;
    bool allDone = true;
    forEachThread(procRoot_, pid, [&](pid_t tid) {
        // Recording a thread again on a second pinning would store the idle class as its original
        // state, and unpin would then leave it there.
        if (record.threads.count(tid) == 0) {
            // Threads pinned before keep what they had before the first pinning.
            ThreadBefore before;
            const int policy = sched_getscheduler(tid);
            if (policy < 0 || sched_getparam(tid, &before.param) != 0) {
                if (tid != pid && errno == ESRCH) return; // the thread ended meanwhile
            }
            // The kernel can report the reset-on-fork flag mixed into the policy; without it the
            // value compares directly with SCHED_IDLE in unpin.
            before.policy = policy < 0 ? SCHED_OTHER : policy & ~SCHED_RESET_ON_FORK;
            const int io = ioPriority(tid);
            before.ioPriority = io < 0 ? kIoprioDefault : io;
            // If the mask cannot be read, hasMask stays false and unpin leaves this thread's
            // affinity alone.
            before.hasMask = sched_getaffinity(tid, sizeof before.mask, &before.mask) == 0;
            record.threads[tid] = before;
        }
        bool ok = sched_setscheduler(tid, SCHED_IDLE, &idle) == 0;
        // The call stands before && ok so that it runs even when the step above failed; the same
        // order is used for the affinity.
        ok = setIoPriority(tid, kIoprioIdle) && ok;
        if (!cpus.empty()) ok = sched_setaffinity(tid, sizeof efficiency, &efficiency) == 0 && ok;
        // Another thread that ended meanwhile is no failure, but the main thread's loss is.
        if (!ok && errno == ESRCH && tid != pid) return;
        if (tid == pid) mainThreadDone = ok;
        allDone = allDone && ok;
    });
    return mainThreadDone && allDone;
}

// Works without a record too: threads found in the idle class then go back to the normal policy
// and the default I/O priority.
bool LinuxProcessControl::unpin(Pid pid) {
    PinnedProcessState record;
    if (auto found = pinned_.find(pid); found != pinned_.end()) {
        // Copied, because the entry is erased next. On a start time mismatch the record stays
        // empty and the entry goes all the same.
        if (found->second.startTime == processStartTime(pid)) record = found->second;
        pinned_.erase(found);
    }
    // A thread started after pinning had no state of its own before: it gets its process's.
    const ThreadBefore* processBefore = nullptr;
    if (auto main = record.threads.find(pid); main != record.threads.end()) processBefore = &main->second;

    bool mainThreadSeen = false;
    bool allDone = true;
    forEachThread(procRoot_, pid, [&](pid_t tid) {
        const ThreadBefore* before = processBefore;
        if (auto own = record.threads.find(tid); own != record.threads.end()) before = &own->second;
        bool ok = true;
        const int policy = sched_getscheduler(tid);
        if (policy < 0) {
            if (tid != pid && errno == ESRCH) return;
            ok = false;
        } else if ((policy & ~SCHED_RESET_ON_FORK) == SCHED_IDLE) {
            // Still as pinning left it; a thread someone moved out of the idle class since keeps its new state.
            bool restored = false;
            // A thread that was in the idle class before pinning skips both this restore and the
            // fallback below, and so stays idle.
            if (before && before->policy != SCHED_IDLE) {
                restored = sched_setscheduler(tid, before->policy, &before->param) == 0;
            }
            if (!restored && !(before && before->policy == SCHED_IDLE)) {
                // Without a record, or where the old real-time policy needs a right we lack.
                const sched_param normal{};
                // The result replaces ok, so falling back from a refused real-time policy to the
                // normal one counts as success.
                ok = sched_setscheduler(tid, SCHED_OTHER, &normal) == 0;
            }
            const int io = ioPriority(tid);
            // An I/O class other than idle was set by someone after pinning and is kept.
            if (io >= 0 && (io >> kIoprioClassShift) == kIoprioClassIdle) {
                const int wanted = before ? before->ioPriority : kIoprioDefault;
                if (wanted != io) ok = setIoPriority(tid, wanted) && ok;
            }
        }
        // Stands outside the policy check, so a thread that was moved out of the idle class still
        // gets its old mask back, provided its present mask is exactly the one pinning set.
        if (record.confined && before && before->hasMask) {
            cpu_set_t now;
            if (sched_getaffinity(tid, sizeof now, &now) == 0 && sameMask(now, record.confinedTo)) {
                ok = sched_setaffinity(tid, sizeof before->mask, &before->mask) == 0 && ok;
            }
        }
        if (!ok && errno == ESRCH && tid != pid) return;
        if (tid == pid) mainThreadSeen = ok;
        allDone = allDone && ok;
    });
    return mainThreadSeen && allDone;
}

bool LinuxProcessControl::isBackgroundPriority(Pid pid) {
    if (pid <= 0) return false;
    // Judged by the main thread alone; a failed call gives -1, which reads as not in the
    // background.
    return sched_getscheduler(pid) == SCHED_IDLE;
}

bool LinuxProcessControl::setBackgroundTaskRole(Pid) { return false; }

Pid LinuxProcessControl::ownPid() { return getpid(); }

std::vector<Pid> LinuxProcessControl::ownExecutableProcesses() {
    // Our own pid is first, and the loop relies on that to skip it through pids.front().
    std::vector<Pid> pids{getpid()};
    struct stat own {};
    // stat follows the link, so the comparison below is by device and inode, not by path.
    if (::stat((procRoot_ / "self" / "exe").c_str(), &own) != 0) return pids;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(procRoot_, error)) {
        const std::string name = entry.path().filename().string();
        Pid pid = 0;
        const auto [end, failed] = std::from_chars(name.data(), name.data() + name.size(), pid);
        // The whole name has to be a number: "12" passes, while "12a" stops early and is skipped.
        if (failed != std::errc() || end != name.data() + name.size() || pid <= 0 || pid == pids.front()) continue;
        // Another user's processes keep their exe link to themselves; they are not ours to pin anyway.
        struct stat other {};
        if (::stat((entry.path() / "exe").c_str(), &other) == 0 && other.st_dev == own.st_dev &&
            other.st_ino == own.st_ino) {
            pids.push_back(pid);
        }
    }
    return pids;
}

} // namespace corvane
