#include "Platform/linux/LinuxProcessControl.h"

#include "Platform/linux/LinuxCpuTopology.h"
#include "Platform/linux/TextFiles.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <sched.h>
#include <signal.h>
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

bool setIoPriority(pid_t tid, int value) {
    return syscall(SYS_ioprio_set, kIoprioWhoProcess, tid, value) == 0;
}

std::vector<pid_t> threadIds(const std::filesystem::path& procRoot, Pid pid) {
    std::vector<pid_t> tids;
    const std::string dir = (procRoot / std::to_string(pid) / "task").string();
    DIR* handle = opendir(dir.c_str());
    if (!handle) return tids;
    while (dirent* entry = readdir(handle)) {
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
        if (auto tid = parseInt64(entry->d_name); tid && *tid > 0 && *tid <= 0x7FFFFFFF) {
            tids.push_back(static_cast<pid_t>(*tid));
        }
    }
    closedir(handle);
    return tids;
}

struct CpuMask {
    cpu_set_t* set = nullptr;
    std::size_t size = 0;
    explicit CpuMask(const std::vector<int>& cpus) {
        int highest = 0;
        for (int cpu : cpus) highest = std::max(highest, cpu);
        set = CPU_ALLOC(highest + 1);
        size = CPU_ALLOC_SIZE(highest + 1);
        CPU_ZERO_S(size, set);
        for (int cpu : cpus) CPU_SET_S(cpu, size, set);
    }
    ~CpuMask() { CPU_FREE(set); }
    CpuMask(const CpuMask&) = delete;
    CpuMask& operator=(const CpuMask&) = delete;
};

} // namespace

LinuxProcessControl::LinuxProcessControl(std::filesystem::path procRoot, std::filesystem::path sysRoot)
    : procRoot_(std::move(procRoot)), sysRoot_(std::move(sysRoot)) {}

bool LinuxProcessControl::sendSignal(Pid pid, int signal) { return kill(pid, signal) == 0; }

bool LinuxProcessControl::setBackgroundPriority(Pid pid, bool background) {
    // 0 would mean ourselves to the scheduler calls; negative ids name nothing.
    if (pid <= 0) return false;

    std::vector<int> cpus;
    {
        std::lock_guard guard(mutex_);
        if (background) {
            cpus = readEfficiencyCpus(sysRoot_);
            if (!cpus.empty()) confined_.insert(pid);
        } else if (confined_.erase(pid) > 0) {
            cpus = readOnlineCpus(sysRoot_);
        }
    }
    const CpuMask mask(cpus);
    const sched_param param{};
    const int policy = background ? SCHED_IDLE : SCHED_OTHER;
    const int ioPriority = background ? (kIoprioClassIdle << kIoprioClassShift) : kIoprioDefault;

    // Threads started while we walk the list inherit the policy of their creator; a second pass catches
    // those whose creator had not been switched yet.
    bool mainThreadDone = false;
    bool allDone = true;
    std::vector<pid_t> done;
    for (int pass = 0; pass < 2; ++pass) {
        for (pid_t tid : threadIds(procRoot_, pid)) {
            if (std::find(done.begin(), done.end(), tid) != done.end()) continue;
            done.push_back(tid);
            bool ok = sched_setscheduler(tid, policy, &param) == 0;
            ok = setIoPriority(tid, ioPriority) && ok;
            if (!cpus.empty()) ok = sched_setaffinity(tid, mask.size, mask.set) == 0 && ok;
            if (!ok && errno == ESRCH && tid != pid) continue; // the thread ended meanwhile
            if (tid == pid) mainThreadDone = ok;
            allDone = allDone && ok;
        }
    }
    return mainThreadDone && allDone;
}

bool LinuxProcessControl::isBackgroundPriority(Pid pid) {
    if (pid <= 0) return false;
    return sched_getscheduler(pid) == SCHED_IDLE;
}

bool LinuxProcessControl::setBackgroundTaskRole(Pid) { return false; }

Pid LinuxProcessControl::ownPid() { return getpid(); }

} // namespace corvane
