#include "Platform/linux/LinuxResumeGuard.h"

#include "Platform/linux/LinuxProcessHandle.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace corvane {

namespace {

constexpr std::int32_t kAdd = 1;
constexpr std::int32_t kRemove = 2;
constexpr std::int32_t kReady = 3;

struct Record {
    std::int32_t op;
    std::int32_t pid;
};

// Pidfds (plus one, so that 0 means empty) the signal handlers continue; lock-free so a handler may read it
// at any moment. A slot read just as it is released names a descriptor that is closed or reused: signalling
// through it then fails or reaches another watched process, which is continued anyway.
constexpr std::size_t kSlots = 4096;
std::atomic<int> g_slots[kSlots];

void claimSlot(int pidfd) {
    for (auto& slot : g_slots) {
        int empty = 0;
        if (slot.compare_exchange_strong(empty, pidfd + 1)) return;
    }
}

void releaseSlot(int pidfd) {
    for (auto& slot : g_slots) {
        int expected = pidfd + 1;
        if (slot.compare_exchange_strong(expected, 0)) return;
    }
}

extern "C" void continueWatchedAndReraise(int signal) {
    const int savedErrno = errno;
    for (auto& slot : g_slots) {
        const int held = slot.load();
        if (held > 0) sendThroughPidfd(held - 1, SIGCONT);
    }
    struct sigaction original {};
    original.sa_handler = SIG_DFL;
    sigemptyset(&original.sa_mask);
    sigaction(signal, &original, nullptr);
    raise(signal); // pending until we return, then the default action
    errno = savedErrno;
}

void installSignalHandlers() {
    static std::once_flag once;
    std::call_once(once, [] {
        for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
            struct sigaction current {};
            if (sigaction(signal, nullptr, &current) != 0) continue;
            // A program that ignores or handles the signal itself decides how it ends.
            if ((current.sa_flags & SA_SIGINFO) || current.sa_handler != SIG_DFL) continue;
            struct sigaction ours {};
            ours.sa_handler = continueWatchedAndReraise;
            sigemptyset(&ours.sa_mask);
            sigaction(signal, &ours, nullptr);
        }
    });
}

// One record, with the descriptor it carries (or -1); false at end of file or on error.
bool receive(int fd, Record& record, int& passed) {
    passed = -1;
    char control[CMSG_SPACE(sizeof(int))];
    iovec part{&record, sizeof record};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    ssize_t n = 0;
    do {
        n = recvmsg(fd, &message, MSG_CMSG_CLOEXEC);
    } while (n < 0 && errno == EINTR);
    if (n != static_cast<ssize_t>(sizeof record)) return false;
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header; header = CMSG_NXTHDR(&message, header)) {
        if (header->cmsg_level == SOL_SOCKET && header->cmsg_type == SCM_RIGHTS &&
            header->cmsg_len == CMSG_LEN(sizeof(int))) {
            std::memcpy(&passed, CMSG_DATA(header), sizeof(int));
        }
    }
    return true;
}

bool sendRecord(int fd, const Record& record, int passing) {
    char control[CMSG_SPACE(sizeof(int))] = {};
    iovec part{const_cast<Record*>(&record), sizeof record};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    if (passing >= 0) {
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        cmsghdr* header = CMSG_FIRSTHDR(&message);
        header->cmsg_level = SOL_SOCKET;
        header->cmsg_type = SCM_RIGHTS;
        header->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(header), &passing, sizeof(int));
    }
    ssize_t n = 0;
    do {
        n = sendmsg(fd, &message, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    return n == static_cast<ssize_t>(sizeof record);
}

// Runs in the forked child of a possibly multithreaded process: async-signal-safe calls only, never returns.
[[noreturn]] void runWatcher(int fd, int highestFd) {
    // Out of our parent's session and process group: a signal sent to the whole group (a terminal's, a service
    // manager's SIGKILL) must not take the watcher with it.
    setsid();
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    for (int signal : {SIGINT, SIGHUP, SIGQUIT, SIGTSTP, SIGTTIN, SIGTTOU, SIGPIPE}) sigaction(signal, &ignore, nullptr);
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    sigemptyset(&standard.sa_mask);
    sigaction(SIGTERM, &standard, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    prctl(PR_SET_NAME, "corvane-guard", 0, 0, 0);

    // Keep only the socket (as 3) and /dev/null on 0-2, so no descriptor of ours stays open in here.
    if (fd < 3) fd = fcntl(fd, F_DUPFD, 3);
    if (fd != 3) {
        dup2(fd, 3);
        fd = 3;
    }
    const int devNull = open("/dev/null", O_RDWR);
    for (int standardFd = 0; standardFd < 3; ++standardFd) {
        if (devNull >= 0 && devNull != standardFd) dup2(devNull, standardFd);
    }
    if (syscall(SYS_close_range, 4U, ~0U, 0U) != 0) {
        for (int other = 4; other <= highestFd; ++other) close(other);
    }
    // Only now may our parent be ended with its group.
    sendRecord(fd, Record{kReady, 0}, -1);

    static Record listed[kSlots];
    static int pidfds[kSlots];
    std::size_t count = 0;
    Record record{};
    int passed = -1;
    while (receive(fd, record, passed)) {
        if (record.op == kAdd && passed >= 0 && count < kSlots) {
            listed[count] = record;
            pidfds[count++] = passed;
        } else if (record.op == kRemove) {
            for (std::size_t i = 0; i < count; ++i) {
                if (listed[i].pid == record.pid) {
                    close(pidfds[i]);
                    --count;
                    listed[i] = listed[count];
                    pidfds[i] = pidfds[count];
                    break;
                }
            }
            if (count == 0) _exit(0);
        } else if (passed >= 0) {
            close(passed);
        }
    }
    // Our parent is gone: continue what it left.
    for (std::size_t i = 0; i < count; ++i) sendThroughPidfd(pidfds[i], SIGCONT);
    _exit(0);
}

} // namespace


LinuxResumeGuard::LinuxResumeGuard() = default;

LinuxResumeGuard::~LinuxResumeGuard() {
    std::lock_guard guard(mutex_);
    for (const Entry& entry : watched_) {
        releaseSlot(entry.pidfd);
        close(entry.pidfd);
    }
    watched_.clear();
    stopWatcher();
}

void LinuxResumeGuard::watch(const ProcessHandle& process) {
    const auto* held = dynamic_cast<const LinuxProcessHandle*>(&process);
    if (!held || held->pid() <= 0) return;
    installSignalHandlers();
    std::lock_guard guard(mutex_);
    const Entry entry{held->pid(), fcntl(held->descriptor(), F_DUPFD_CLOEXEC, 3)};
    if (entry.pidfd < 0) return;
    watched_.push_back(entry);
    claimSlot(entry.pidfd);
    if (socket_ >= 0 && send(kAdd, entry)) return;
    // No watcher yet, or it went away: start one and give it the whole list.
    stopWatcher();
    if (!startWatcher()) return;
    for (const Entry& listed : watched_) {
        if (!send(kAdd, listed)) break;
    }
}

void LinuxResumeGuard::unwatch(Pid pid) {
    std::lock_guard guard(mutex_);
    auto it = std::find_if(watched_.begin(), watched_.end(), [&](const Entry& e) { return e.pid == pid; });
    if (it == watched_.end()) return;
    const Entry entry = *it;
    watched_.erase(it);
    releaseSlot(entry.pidfd);
    close(entry.pidfd);
    if (socket_ >= 0) send(kRemove, entry);
    // With nothing left the watcher ends; waiting for it means it can no longer continue this process.
    if (watched_.empty()) stopWatcher();
}

Pid LinuxResumeGuard::watcherPid() {
    std::lock_guard guard(mutex_);
    return watcher_;
}

bool LinuxResumeGuard::startWatcher() {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) return false;
    const long openMax = sysconf(_SC_OPEN_MAX);
    const int highestFd = static_cast<int>(std::clamp(openMax, 1024L, 65536L));
    const pid_t child = fork();
    if (child == 0) runWatcher(pair[1], highestFd);
    close(pair[1]);
    if (child < 0) {
        close(pair[0]);
        return false;
    }
    socket_ = pair[0];
    watcher_ = child;
    // Wait until it has left our process group.
    Record ready{};
    int passed = -1;
    if (!receive(socket_, ready, passed) || ready.op != kReady) {
        stopWatcher();
        return false;
    }
    return true;
}

void LinuxResumeGuard::stopWatcher() {
    if (socket_ >= 0) {
        close(socket_);
        socket_ = -1;
    }
    if (watcher_ > 0) {
        while (waitpid(watcher_, nullptr, 0) < 0 && errno == EINTR) {
        }
        watcher_ = 0;
    }
}

bool LinuxResumeGuard::send(std::int32_t op, const Entry& entry) {
    return sendRecord(socket_, Record{op, entry.pid}, op == kAdd ? entry.pidfd : -1);
}

} // namespace corvane
