#include "Platform/linux/LinuxResumeGuard.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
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

struct Record {
    std::int32_t op;
    std::int32_t pid;
    std::uint64_t startTime;
};

// Pids the signal handlers continue; lock-free so a handler may read it at any moment.
constexpr std::size_t kSlots = 4096;
std::atomic<Pid> g_slots[kSlots];

void claimSlot(Pid pid) {
    for (auto& slot : g_slots) {
        Pid empty = 0;
        if (slot.compare_exchange_strong(empty, pid)) return;
    }
}

void releaseSlot(Pid pid) {
    for (auto& slot : g_slots) {
        Pid expected = pid;
        if (slot.compare_exchange_strong(expected, 0)) return;
    }
}

extern "C" void continueWatchedAndReraise(int signal) {
    const int savedErrno = errno;
    for (auto& slot : g_slots) {
        const Pid pid = slot.load();
        if (pid > 0) kill(pid, SIGCONT);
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

bool readFully(int fd, void* buffer, std::size_t size) {
    auto* bytes = static_cast<char*>(buffer);
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n = read(fd, bytes + got, size - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        got += static_cast<std::size_t>(n);
    }
    return true;
}

// Runs in the forked child of a possibly multithreaded process: async-signal-safe calls only, never returns.
[[noreturn]] void runWatcher(int fd, int highestFd) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    // Terminal signals meant for our parent's process group must not take the watcher first.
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

    static Record listed[kSlots];
    std::size_t count = 0;
    Record record{};
    while (readFully(fd, &record, sizeof record)) {
        if (record.op == kAdd && count < kSlots) {
            listed[count++] = record;
        } else if (record.op == kRemove) {
            for (std::size_t i = 0; i < count; ++i) {
                if (listed[i].pid == record.pid) {
                    listed[i] = listed[--count];
                    break;
                }
            }
            if (count == 0) _exit(0);
        }
    }
    // Our parent is gone: continue what it left, unless the pid now names another process.
    for (std::size_t i = 0; i < count; ++i) {
        const Record& entry = listed[i];
        if (entry.startTime != 0 && processStartTime(entry.pid) == entry.startTime) kill(entry.pid, SIGCONT);
    }
    _exit(0);
}

} // namespace

std::uint64_t processStartTime(Pid pid) {
    if (pid <= 0) return 0;
    char path[32] = "/proc/";
    char digits[12];
    int length = 0;
    for (Pid rest = pid; rest > 0; rest /= 10) digits[length++] = static_cast<char>('0' + rest % 10);
    int at = 6;
    while (length > 0) path[at++] = digits[--length];
    for (const char* tail = "/stat"; *tail; ++tail) path[at++] = *tail;
    path[at] = '\0';

    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    char text[1024];
    ssize_t size = 0;
    for (;;) {
        size = read(fd, text, sizeof text - 1);
        if (size >= 0 || errno != EINTR) break;
    }
    close(fd);
    if (size <= 0) return 0;

    // The name may hold spaces and parentheses; fields resume after the last ')'. Field 3 follows it.
    ssize_t pos = size - 1;
    while (pos >= 0 && text[pos] != ')') --pos;
    if (pos < 0) return 0;
    int field = 2;
    std::uint64_t value = 0;
    bool inNumber = false;
    for (++pos; pos < size; ++pos) {
        const char c = text[pos];
        if (c == ' ') {
            if (inNumber && field == 22) return value;
            ++field;
            inNumber = false;
            value = 0;
        } else if (field == 22) {
            if (c < '0' || c > '9') return 0;
            value = value * 10 + static_cast<std::uint64_t>(c - '0');
            inNumber = true;
        }
    }
    return field == 22 && inNumber ? value : 0;
}

LinuxResumeGuard::LinuxResumeGuard() = default;

LinuxResumeGuard::~LinuxResumeGuard() {
    std::lock_guard guard(mutex_);
    for (const Entry& entry : watched_) releaseSlot(entry.pid);
    watched_.clear();
    stopWatcher();
}

void LinuxResumeGuard::watch(Pid pid) {
    if (pid <= 0) return;
    installSignalHandlers();
    std::lock_guard guard(mutex_);
    const Entry entry{pid, processStartTime(pid)};
    watched_.push_back(entry);
    claimSlot(pid);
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
    releaseSlot(pid);
    if (socket_ >= 0) send(kRemove, entry);
    // With nothing left the watcher ends; waiting for it means it can no longer continue this pid.
    if (watched_.empty()) stopWatcher();
}

Pid LinuxResumeGuard::watcherPid() {
    std::lock_guard guard(mutex_);
    return watcher_;
}

bool LinuxResumeGuard::startWatcher() {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return false;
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
    const Record record{op, entry.pid, entry.startTime};
    const auto* bytes = reinterpret_cast<const char*>(&record);
    std::size_t sent = 0;
    while (sent < sizeof record) {
        const ssize_t n = ::send(socket_, bytes + sent, sizeof record - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace corvane
