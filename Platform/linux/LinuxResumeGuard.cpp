#include "Platform/linux/LinuxResumeGuard.h"

#include "Platform/linux/LinuxProcessHandle.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <iostream>
#include <thread>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/timerfd.h>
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

void continueEveryWatched() {
    for (auto& slot : g_slots) {
        const int held = slot.load();
        if (held > 0) sendThroughPidfd(held - 1, SIGCONT);
    }
}

// Every guard of this process, for the stop thread to run their hooks.
std::mutex g_guardsMutex;
std::vector<LinuxResumeGuard*> g_guards;

int g_stopPipe[2] = {-1, -1};

extern "C" void requestStop(int) {
    const int savedErrno = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = write(g_stopPipe[1], &byte, 1);
    errno = savedErrno;
}

void catchStopRequests() {
    struct sigaction ours {};
    ours.sa_handler = requestStop;
    sigemptyset(&ours.sa_mask);
    ours.sa_flags = SA_RESTART;
    sigaction(SIGTSTP, &ours, nullptr);
}

void runStopHooks(bool beforeStop) {
    std::lock_guard guard(g_guardsMutex);
    for (LinuxResumeGuard* each : g_guards) each->runStopHook(beforeStop);
}

// Turns a caught stop request into a stop: the hooks (the duty cycles hold still), every watched process
// continued, then the request again at its default action; an orphaned process group discards it there, as
// it would have anyway. Once continued, the hooks again.
void stopOnRequest() {
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTSTP);
    pthread_sigmask(SIG_UNBLOCK, &stop, nullptr);
    for (;;) {
        pollfd request{g_stopPipe[0], POLLIN, 0};
        if (poll(&request, 1, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        char bytes[16];
        const ssize_t n = read(g_stopPipe[0], bytes, sizeof bytes);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) return;
        runStopHooks(true);
        continueEveryWatched();
        struct sigaction standard {};
        standard.sa_handler = SIG_DFL;
        sigemptyset(&standard.sa_mask);
        sigaction(SIGTSTP, &standard, nullptr);
        raise(SIGTSTP); // delivered to this thread before raise returns: we are stopped here until SIGCONT
        catchStopRequests();
        // Requests that arrived while we were stopping were answered by that stop.
        while (read(g_stopPipe[0], bytes, sizeof bytes) > 0) {}
        runStopHooks(false);
    }
}

void installSignalHandlers() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction current {};
        // A program that ignores or handles stop requests itself decides what they do.
        if (sigaction(SIGTSTP, nullptr, &current) == 0 && !(current.sa_flags & SA_SIGINFO) &&
            current.sa_handler == SIG_DFL && pipe2(g_stopPipe, O_CLOEXEC) == 0) {
            // The handler never blocks on a full pipe; the thread waits in poll and drains without blocking.
            fcntl(g_stopPipe[0], F_SETFL, O_NONBLOCK);
            fcntl(g_stopPipe[1], F_SETFL, O_NONBLOCK);
            std::thread(stopOnRequest).detach();
            catchStopRequests();
        }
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

// Stopped by a signal or a debugger, from the state field of a /proc/<pid>/stat read now.
bool parentIsStopped(int statFd) {
    char text[64];
    const ssize_t size = pread(statFd, text, sizeof text, 0);
    if (size <= 0) return false;
    // The name in parentheses may hold ')' itself; the state follows the last one, which fits in 64 bytes.
    ssize_t close = size - 1;
    while (close >= 0 && text[close] != ')') --close;
    if (close < 0 || close + 2 >= size) return false;
    return text[close + 2] == 'T' || text[close + 2] == 't';
}

// How long our periods may pause before the watcher looks at our state: two and a half of them, so that a
// late one does not wake it.
constexpr long kAlarmNs = 250'000'000;

// Set, and not yet gone off.
bool alarmIsSet(int alarm) {
    itimerspec left{};
    return alarm >= 0 && timerfd_gettime(alarm, &left) == 0 &&
           (left.it_value.tv_sec != 0 || left.it_value.tv_nsec != 0);
}

// Runs in the forked child of a possibly multithreaded process: async-signal-safe calls only, never returns.
[[noreturn]] void runWatcher(int fd, int alarm, int highestFd) {
    // Out of our parent's session and process group: a signal sent to the whole group (a terminal's, a service
    // manager's SIGKILL) must not take the watcher with it.
    setsid();
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    for (int signal : {SIGINT, SIGHUP, SIGQUIT, SIGTSTP, SIGTTIN, SIGTTOU, SIGPIPE})
        sigaction(signal, &ignore, nullptr);
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    sigemptyset(&standard.sa_mask);
    sigaction(SIGTERM, &standard, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    prctl(PR_SET_NAME, "corvane-guard", 0, 0, 0);

    // Keep only the socket (as 3), the alarm (as 4) and /dev/null on 0-2, so no descriptor of ours stays open
    // in here. An alarm on 3 moves first; if the socket is on 4 just then, it moves out of the way, and without
    // a free descriptor for that the alarm is dropped (we then look at our parent once a period throughout).
    if (alarm == 3) {
        if (fd == 4) {
            const int spare = fcntl(fd, F_DUPFD, 5);
            if (spare >= 0)
                fd = spare;
            else
                alarm = -1;
        }
        if (alarm >= 0) {
            dup2(alarm, 4);
            alarm = 4;
        }
    }
    if (fd != 3) {
        dup2(fd, 3);
        fd = 3;
    }
    if (alarm >= 0 && alarm != 4) {
        dup2(alarm, 4);
        alarm = 4;
    }
    const int devNull = open("/dev/null", O_RDWR);
    for (int standardFd = 0; standardFd < 3; ++standardFd) {
        if (devNull >= 0 && devNull != standardFd) dup2(devNull, standardFd);
    }
    const int firstOther = alarm >= 0 ? 5 : 4;
    if (syscall(SYS_close_range, static_cast<unsigned>(firstOther), ~0U, 0U) != 0) {
        for (int other = firstOther; other <= highestFd; ++other) close(other);
    }
    // Our parent's state, from a descriptor opened while it is surely our parent (it waits for our ready
    // record): it reads as nothing once that process is gone, never as another's.
    char statPath[32] = "/proc/";
    std::size_t length = 6;
    char digits[12];
    std::size_t digitCount = 0;
    for (pid_t rest = getppid(); rest > 0 && digitCount < sizeof digits; rest /= 10)
        digits[digitCount++] = static_cast<char>('0' + rest % 10);
    while (digitCount > 0) statPath[length++] = digits[--digitCount];
    std::memcpy(statPath + length, "/stat", 6);
    const int parentStat = open(statPath, O_RDONLY | O_CLOEXEC);
    // Only now may our parent be ended with its group.
    sendRecord(fd, Record{kReady, 0}, -1);

    static Record listed[kSlots];
    static int pidfds[kSlots];
    std::size_t count = 0;
    Record record{};
    int passed = -1;
    // While our parent's periods keep pushing the alarm back it runs, and we sleep. Until the first one, and
    // once the alarm goes off, look once a period whether it is stopped, until the alarm is set again.
    bool looking = true;
    for (;;) {
        pollfd ready[2] = {{fd, POLLIN, 0}, {alarm, POLLIN, 0}};
        const bool something = count > 0 && parentStat >= 0;
        const int n = poll(ready, alarm >= 0 ? 2 : 1, something && looking ? 100 : -1);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        if (alarm >= 0 && ready[1].revents != 0) {
            std::uint64_t expirations = 0;
            [[maybe_unused]] const ssize_t drained = read(alarm, &expirations, sizeof expirations);
            looking = true;
        }
        if (ready[0].revents == 0) {
            if (!something) continue;
            if (alarmIsSet(alarm)) {
                looking = false;
            } else if (parentIsStopped(parentStat)) {
                for (std::size_t i = 0; i < count; ++i) sendThroughPidfd(pidfds[i], SIGCONT);
            }
            continue;
        }
        if (!receive(fd, record, passed)) break;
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

// Said once per process: every later guard would be in the same place.
void reportSharedCgroup(const std::string& why) {
    static std::once_flag once;
    std::call_once(once, [&] {
        std::cerr << "[Corvane] The guard that continues capped processes if Corvane is killed shares Corvane's "
                     "cgroup ("
                  << why
                  << "): a kill of that cgroup ends both and can leave a capped process stopped until "
                     "`kill -CONT <pid>`.\n";
    });
}

} // namespace

LinuxResumeGuard::LinuxResumeGuard() : alarm_(timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK)) {
    std::lock_guard guard(g_guardsMutex);
    g_guards.push_back(this);
}

LinuxResumeGuard::~LinuxResumeGuard() {
    {
        std::lock_guard guard(g_guardsMutex);
        g_guards.erase(std::remove(g_guards.begin(), g_guards.end(), this), g_guards.end());
    }
    std::lock_guard guard(mutex_);
    for (const Entry& entry : watched_) {
        releaseSlot(entry.pidfd);
        close(entry.pidfd);
    }
    watched_.clear();
    stopWatcher();
    if (alarm_ >= 0) close(alarm_);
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

void LinuxResumeGuard::stillRunning() {
    if (alarm_ < 0) return;
    itimerspec due{};
    due.it_value.tv_nsec = kAlarmNs;
    timerfd_settime(alarm_, 0, &due, nullptr);
}

void LinuxResumeGuard::setStopHooks(std::function<void()> beforeStop, std::function<void()> afterContinue) {
    std::lock_guard guard(hookMutex_);
    beforeStop_ = std::move(beforeStop);
    afterContinue_ = std::move(afterContinue);
}

void LinuxResumeGuard::runStopHook(bool beforeStop) {
    std::lock_guard guard(hookMutex_);
    const auto& hook = beforeStop ? beforeStop_ : afterContinue_;
    if (hook) hook();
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
    if (child == 0) runWatcher(pair[1], alarm_, highestFd);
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
    watcherCgroup_ = moveToCgroupOfItsOwn(child, systemCgroupSources());
    if (watcherCgroup_.outcome == CgroupMoveOutcome::impossible) reportSharedCgroup(watcherCgroup_.why);
    return true;
}

void LinuxResumeGuard::stopWatcher() {
    if (socket_ >= 0) {
        close(socket_);
        socket_ = -1;
    }
    if (watcher_ > 0) {
        while (waitpid(watcher_, nullptr, 0) < 0 && errno == EINTR) {}
        watcher_ = 0;
    }
    removeOwnCgroup(watcherCgroup_);
    watcherCgroup_ = {};
}

bool LinuxResumeGuard::send(std::int32_t op, const Entry& entry) {
    return sendRecord(socket_, Record{op, entry.pid}, op == kAdd ? entry.pidfd : -1);
}

} // namespace corvane
