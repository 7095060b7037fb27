#include "Platform/linux/LinuxProcessHandle.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace corvane {

namespace {

constexpr int kCaught[] = {SIGINT, SIGTERM, SIGHUP};

// Write end of the live wait's pipe, or -1.
std::atomic<int> g_wakeFd{-1};

extern "C" void wakeForegroundWait(int) {
    const int savedErrno = errno;
    const int fd = g_wakeFd.load();
    if (fd >= 0) {
        const char byte = 1;
        [[maybe_unused]] const ssize_t n = write(fd, &byte, 1);
    }
    errno = savedErrno;
}

bool readable(int fd, int timeoutMs) {
    pollfd p{fd, POLLIN, 0};
    for (;;) {
        const int n = poll(&p, 1, timeoutMs);
        if (n < 0 && errno == EINTR) continue;
        return n > 0;
    }
}

} // namespace

int sendThroughPidfd(int pidfd, int signal) {
    return static_cast<int>(syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0U));
}

LinuxProcessHandle::~LinuxProcessHandle() { close(fd_); }

bool LinuxProcessHandle::signal(int signal) { return sendThroughPidfd(fd_, signal) == 0; }

bool LinuxProcessHandle::hasEnded() { return readable(fd_, 0); }

OpenedProcess openLinuxProcess(Pid pid) {
    if (pid <= 0) return {nullptr, "not a process id"};
    // pidfd_open gives its descriptors close-on-exec.
    const int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0U));
    if (fd < 0) {
        // EINVAL: a thread's id, not a process's.
        return {nullptr, errno == ESRCH ? "no such process" : "not a process id"};
    }
    auto handle = std::make_shared<LinuxProcessHandle>(pid, fd);
    // A zombie still takes signals; it has ended all the same.
    if (handle->hasEnded()) return {nullptr, "the process has already ended"};
    if (!handle->signal(0)) {
        return {nullptr, errno == EPERM ? "not permitted to signal it" : "no such process"};
    }
    return {std::move(handle), {}};
}

struct LinuxForegroundWait::Saved {
    struct sigaction actions[std::size(kCaught)];
};

LinuxForegroundWait::LinuxForegroundWait() : saved_(std::make_unique<Saved>()) {
    if (pipe2(pipe_, O_CLOEXEC | O_NONBLOCK) != 0) pipe_[0] = pipe_[1] = -1;
    g_wakeFd.store(pipe_[1]);
    struct sigaction ours {};
    ours.sa_handler = wakeForegroundWait;
    sigemptyset(&ours.sa_mask);
    for (std::size_t i = 0; i < std::size(kCaught); ++i) {
        sigaction(kCaught[i], nullptr, &saved_->actions[i]);
        // Ignored when we were started (nohup, a background job of a script): it stays ignored.
        const bool ignored = !(saved_->actions[i].sa_flags & SA_SIGINFO) && saved_->actions[i].sa_handler == SIG_IGN;
        if (!ignored) sigaction(kCaught[i], &ours, nullptr);
    }
}

LinuxForegroundWait::~LinuxForegroundWait() {
    for (std::size_t i = 0; i < std::size(kCaught); ++i) sigaction(kCaught[i], &saved_->actions[i], nullptr);
    g_wakeFd.store(-1);
    for (int fd : pipe_) {
        if (fd >= 0) close(fd);
    }
}

bool LinuxForegroundWait::untilEnded(ProcessHandle& process) {
    auto* held = dynamic_cast<LinuxProcessHandle*>(&process);
    if (!held) return process.hasEnded();
    pollfd watched[2] = {{held->descriptor(), POLLIN, 0}, {pipe_[0], POLLIN, 0}};
    for (;;) {
        const int n = poll(watched, pipe_[0] >= 0 ? 2 : 1, -1);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (watched[0].revents != 0) return true;
        if (watched[1].revents != 0) return false;
    }
}

} // namespace corvane
