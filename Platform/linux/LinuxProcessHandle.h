#pragma once

#include "Platform/ProcessControl.h"

#include <memory>
#include <vector>

namespace corvane {

// A process held by a pidfd: signals go through pidfd_send_signal, and the end shows as the pidfd turning
// readable, so nothing here ever reaches a process that inherited the pid.
class LinuxProcessHandle final : public ProcessHandle {
public:
    LinuxProcessHandle(Pid pid, int pidfd) : pid_(pid), fd_(pidfd) {}
    ~LinuxProcessHandle() override;
    LinuxProcessHandle(const LinuxProcessHandle&) = delete;
    LinuxProcessHandle& operator=(const LinuxProcessHandle&) = delete;

    Pid pid() const override { return pid_; }
    bool signal(int signal) override;
    bool hasEnded() override;
    // From /proc/<pid>/task/<tid>/schedstat, each held open: one read per thread per call. The thread list
    // is read again every tenth call, and after a thread ends.
    bool threadTimes(std::vector<ThreadTimes>& threads) override;
    int descriptor() const { return fd_; }

private:
    struct ThreadStatFile {
        Pid tid;
        int schedstat;
        bool seen;
    };
    bool listThreads();

    Pid pid_;
    int fd_;
    int tasks_ = -1; // /proc/<pid>/task, opened while the pidfd showed the process alive
    std::vector<ThreadStatFile> threads_;
    int callsSinceListing_ = 0;
    bool relist_ = true;
};

OpenedProcess openLinuxProcess(Pid pid);

// Catches SIGINT, SIGTERM and SIGHUP (those not ignored when it begins) into a pipe that the wait polls beside
// the pidfd.
class LinuxForegroundWait final : public ForegroundWait {
public:
    LinuxForegroundWait();
    ~LinuxForegroundWait() override;
    LinuxForegroundWait(const LinuxForegroundWait&) = delete;
    LinuxForegroundWait& operator=(const LinuxForegroundWait&) = delete;

    void claim(ProcessHandle& process) override;
    bool untilEnded(ProcessHandle& process) override;

private:
    int pipe_[2] = {-1, -1};
    int listening_ = -1; // the claim: an abstract socket named for the process
    int claimant_ = -1;  // the program that took the claim over, told of our end when we go
    struct Saved;
    std::unique_ptr<Saved> saved_;
};

// Caps among our programs meet at an abstract socket named for the process (its pid and start time): a
// program that connects ends the cap of the one listening, which closes the connection once it has left the
// process running.
void endLinuxCapsHeldElsewhere(ProcessHandle& process);

// pidfd_send_signal, for callers that hold only the descriptor (async-signal-safe).
int sendThroughPidfd(int pidfd, int signal);

// The PF_KTHREAD bit of the flags in /proc/<pid>/stat.
bool isKernelThread(Pid pid);

} // namespace corvane
