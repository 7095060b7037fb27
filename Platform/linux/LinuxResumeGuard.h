#pragma once

#include "Platform/ResumeGuard.h"
#include "Platform/linux/OwnCgroup.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

namespace corvane {

// Two layers, so that a duty-cycled process is continued however we end:
// - in this process, SIGINT, SIGTERM and SIGHUP (while at their default action) continue every watched
//   process before the signal takes its course;
// - a stop request (SIGTSTP, while at its default action) runs the stop hooks, continues every watched
//   process and only then stops us; once continued we run the hooks again and go on;
// - a watcher process, forked on the first watch into a session of its own (so that a signal to our whole
//   process group spares it) and given a duplicate of each watched pidfd over a socket, continues every process
//   still listed when the socket reaches end of file, which happens when we end for any reason, SIGKILL and
//   crashes included. Each period of a cycle pushes back an alarm the watcher shares; once it goes off (our
//   periods stopped coming) the watcher reads our state every 100 ms until they come again, and while we are
//   stopped (SIGSTOP, a debugger) it continues them again and again. So it sleeps while we run. It leaves
//   once the list is empty. It is moved out of our cgroup into one
//   of its own (a scope of the user's service manager, else a cgroup v2 folder beside ours), so that a kill of
//   our cgroup spares it; where neither can be had, that is said once on stderr.
// A kill of both at once (`kill -9` naming both, a kill of a cgroup holding both, the guard still in ours)
// leaves a process stopped if it was in its stopped part just then.
// Both signal through pidfds only, so a process that inherited a watched pid is never continued.
class LinuxResumeGuard final : public ResumeGuard {
public:
    LinuxResumeGuard();
    ~LinuxResumeGuard() override;
    LinuxResumeGuard(const LinuxResumeGuard&) = delete;
    LinuxResumeGuard& operator=(const LinuxResumeGuard&) = delete;

    void watch(const ProcessHandle& process) override;
    void unwatch(Pid pid) override;
    void stillRunning() override;
    void setStopHooks(std::function<void()> beforeStop, std::function<void()> afterContinue) override;
    void runStopHook(bool beforeStop);

    // The watcher's pid while one runs, else 0.
    Pid watcherPid();

private:
    struct Entry {
        Pid pid;
        int pidfd; // our own duplicate
    };
    bool startWatcher();
    void stopWatcher();
    bool send(std::int32_t op, const Entry& entry);

    std::mutex hookMutex_; // held while a hook runs
    std::function<void()> beforeStop_, afterContinue_;
    std::mutex mutex_;
    std::vector<Entry> watched_;
    int socket_ = -1;
    const int alarm_; // a monotonic timerfd the watcher inherits; -1 where none could be made
    Pid watcher_ = 0;
    CgroupMove watcherCgroup_;
};

} // namespace corvane
