#include "Platform/linux/LinuxProcessHandle.h"

#include "Platform/linux/LinuxProcessTable.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <thread>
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

// The claim's abstract address for the process, and its length (0 when the process is gone).
socklen_t capAddress(ProcessHandle& process, sockaddr_un& address) {
    address = {};
    address.sun_family = AF_UNIX;
    const std::uint64_t startTime = processStartTime(process.pid());
    // Read while the handle shows the process alive before and after, so the time is its own.
    if (startTime == 0 || !process.signal(0)) return 0;
    const std::string name = "corvane-cap/" + std::to_string(process.pid()) + "/" + std::to_string(startTime);
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
}

// Only our own user (or root) may end a cap.
bool fromOurUser(int connection) {
    ucred peer{};
    socklen_t size = sizeof peer;
    if (getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) return false;
    return peer.uid == geteuid() || peer.uid == 0;
}

// The decimal at [at, end) into value; where it ends, or null when there is none. Read on every period, so
// without the weight of scanf.
const char* decimal(const char* at, const char* end, std::int64_t& value) {
    const char* start = at;
    value = 0;
    while (at < end && *at >= '0' && *at <= '9' && at - start < 19) value = value * 10 + (*at++ - '0');
    return at == start ? nullptr : at;
}

} // namespace

void endLinuxCapsHeldElsewhere(ProcessHandle& process) {
    sockaddr_un address;
    const socklen_t length = capAddress(process, address);
    if (length == 0) return;
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0 && fromOurUser(fd)) {
        // The holder closes the connection once it has continued the process; one that hangs costs us little.
        readable(fd, 3000);
    }
    close(fd);
}

bool isKernelThread(Pid pid) {
    constexpr std::uint64_t kKernelThread = 0x00200000;
    const auto stat = readProcessStat(pid);
    return stat && (stat->flags.value_or(0) & kKernelThread) != 0;
}

int sendThroughPidfd(int pidfd, int signal) {
    return static_cast<int>(syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0U));
}

LinuxProcessHandle::~LinuxProcessHandle() {
    for (const ThreadStatFile& thread : threads_) close(thread.schedstat);
    if (tasks_ >= 0) close(tasks_);
    close(fd_);
}

// Marks every thread still listed, opens the new ones and closes those that ended. Files are opened under
// the task folder held open since the process was seen alive, so they are all its own threads'.
bool LinuxProcessHandle::listThreads() {
    if (tasks_ < 0) {
        const std::string path = "/proc/" + std::to_string(pid_) + "/task";
        tasks_ = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (tasks_ >= 0 && (hasEnded() || !signal(0))) {
            close(tasks_);
            tasks_ = -1;
        }
        if (tasks_ < 0) return false;
    }
    if (lseek(tasks_, 0, SEEK_SET) != 0) return false;
    for (ThreadStatFile& thread : threads_) thread.seen = false;
    alignas(8) char entries[4096];
    for (;;) {
        const long size = syscall(SYS_getdents64, tasks_, entries, sizeof entries);
        if (size < 0) return false;
        if (size == 0) break;
        for (long at = 0; at < size;) {
            const char* record = entries + at;
            unsigned short length = 0;
            std::memcpy(&length, record + 16, sizeof length); // d_reclen, after d_ino and d_off
            const char* name = record + 19;                   // d_name, after d_type
            at += length;
            Pid tid = 0;
            bool numeric = *name != '\0';
            for (const char* c = name; *c != '\0'; ++c) {
                if (*c < '0' || *c > '9')
                    numeric = false;
                else
                    tid = tid * 10 + (*c - '0');
            }
            if (!numeric) continue;
            bool known = false;
            for (ThreadStatFile& thread : threads_) {
                if (thread.tid == tid) known = thread.seen = true;
            }
            if (known) continue;
            char file[40];
            std::snprintf(file, sizeof file, "%d/schedstat", tid);
            const int fd = openat(tasks_, file, O_RDONLY | O_CLOEXEC);
            if (fd >= 0) threads_.push_back(ThreadStatFile{tid, fd, true});
        }
    }
    std::erase_if(threads_, [](const ThreadStatFile& thread) {
        if (!thread.seen) close(thread.schedstat);
        return !thread.seen;
    });
    return true;
}

bool LinuxProcessHandle::threadTimes(std::vector<ThreadTimes>& threads) {
    threads.clear();
    if (relist_ || ++callsSinceListing_ >= 10) {
        if (!listThreads()) return false;
        relist_ = false;
        callsSinceListing_ = 0;
    }
    for (const ThreadStatFile& thread : threads_) {
        char text[128];
        const ssize_t size = pread(thread.schedstat, text, sizeof text, 0);
        std::int64_t ran = 0, waited = 0;
        const char* end = text + std::max<ssize_t>(size, 0);
        const char* at = decimal(text, end, ran);
        if (at && at < end && *at == ' ' && decimal(at + 1, end, waited)) {
            threads.push_back({thread.tid, ran, waited});
            continue;
        }
        relist_ = true; // the thread has ended
    }
    return !threads.empty();
}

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
    // Stop signals never reach these (the kernel drops them), so a cap or suspension would only claim to hold.
    if (pid == 1) return {nullptr, "it is the init process, which stop signals do not reach"};
    if (isKernelThread(pid)) return {nullptr, "it is a kernel thread, which stop signals do not reach"};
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
    // The name goes first, so the program that took the claim over finds it free once told.
    if (listening_ >= 0) close(listening_);
    if (claimant_ >= 0) close(claimant_);
    for (std::size_t i = 0; i < std::size(kCaught); ++i) sigaction(kCaught[i], &saved_->actions[i], nullptr);
    g_wakeFd.store(-1);
    for (int fd : pipe_) {
        if (fd >= 0) close(fd);
    }
}

void LinuxForegroundWait::claim(ProcessHandle& process) {
    sockaddr_un address;
    const socklen_t length = capAddress(process, address);
    if (length == 0) return;
    // Another claimant may take the name between its holder's end and our bind: try again a while.
    for (int attempt = 0; attempt < 50; ++attempt) {
        endLinuxCapsHeldElsewhere(process);
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) return;
        if (bind(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0 && listen(fd, 8) == 0) {
            listening_ = fd;
            return;
        }
        const int error = errno;
        close(fd);
        if (error != EADDRINUSE) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

bool LinuxForegroundWait::untilEnded(ProcessHandle& process) {
    auto* held = dynamic_cast<LinuxProcessHandle*>(&process);
    if (!held) return process.hasEnded();
    pollfd watched[3] = {{held->descriptor(), POLLIN, 0}, {pipe_[0], POLLIN, 0}, {listening_, POLLIN, 0}};
    for (;;) {
        const int n = poll(watched, 3, -1); // negative descriptors are skipped
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (watched[0].revents != 0) return true;
        if (watched[1].revents != 0) return false;
        if (watched[2].revents != 0) {
            const int connection = accept4(listening_, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0) continue;
            if (fromOurUser(connection) && claimant_ < 0) {
                claimant_ = connection;
                return false;
            }
            close(connection);
        }
    }
}

} // namespace corvane
