#include "Platform/linux/PosixCommandRunner.h"

#include <glib.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace corvane {

namespace {

class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor() { reset(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    void reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_;
};

// Keeps a pipe end off 0/1/2, so the child's dup2 onto those never collides with it.
bool moveAboveStandardStreams(Descriptor& end) {
    if (end.get() > STDERR_FILENO) return true;
    const int moved = ::fcntl(end.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    if (moved < 0) return false;
    end.reset(moved);
    return true;
}

class SpawnSetup {
public:
    SpawnSetup() {
        ready_ = ::posix_spawn_file_actions_init(&actions_) == 0;
        if (::posix_spawnattr_init(&attributes_) != 0) {
            ready_ = false;
            return;
        }
        // The child starts with no blocked signals and SIGPIPE at its default, whatever this thread has.
        sigset_t none;
        sigemptyset(&none);
        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGPIPE);
        ready_ = ready_ && ::posix_spawnattr_setsigmask(&attributes_, &none) == 0 &&
                 ::posix_spawnattr_setsigdefault(&attributes_, &defaults) == 0 &&
                 ::posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) == 0;
    }
    ~SpawnSetup() {
        ::posix_spawn_file_actions_destroy(&actions_);
        ::posix_spawnattr_destroy(&attributes_);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    void redirect(int from, int to) { ready_ = ready_ && ::posix_spawn_file_actions_adddup2(&actions_, from, to) == 0; }

    // Only 0, 1 and 2 reach the child, whatever this process has open without close-on-exec.
    void closeTheRest() {
        ready_ = ready_ && ::posix_spawn_file_actions_addclosefrom_np(&actions_, STDERR_FILENO + 1) == 0;
    }

    std::optional<pid_t> spawn(const std::string& launchPath, const std::vector<std::string>& arguments) {
        if (!ready_) return std::nullopt;
        std::vector<char*> argv;
        argv.reserve(arguments.size() + 2);
        argv.push_back(const_cast<char*>(launchPath.c_str()));
        for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        pid_t pid = -1;
        if (::posix_spawn(&pid, launchPath.c_str(), &actions_, &attributes_, argv.data(), environ) != 0) {
            return std::nullopt;
        }
        return pid;
    }

private:
    posix_spawn_file_actions_t actions_{};
    posix_spawnattr_t attributes_{};
    bool ready_ = false;
};

using Deadline = std::chrono::steady_clock::time_point;

// Milliseconds until the deadline, for poll: 0 once it has passed.
int millisecondsLeft(Deadline deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(left.count(), 0, INT_MAX));
}

std::optional<int> exitCode(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return std::nullopt;
}

int waitBlocking(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return status;
}

// Reads what is there now; false once the pipe reached its end or failed.
bool readAvailable(int fd, std::string& output) {
    char buffer[65536];
    for (;;) {
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count > 0) {
            output.append(buffer, static_cast<std::size_t>(count));
            continue;
        }
        if (count == 0) return false;
        if (errno == EINTR) continue;
        return errno == EAGAIN || errno == EWOULDBLOCK;
    }
}

int openProcessHandle(pid_t pid) {
#ifdef SYS_pidfd_open
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    errno = ENOSYS;
    return -1;
#endif
}

bool hasExited(pid_t pid) {
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

// Reads the pipe until its end, or until the child itself has exited and what it left is drained: a
// grandchild that inherited the pipe must not hold us beyond the child's own exit. False when the
// deadline came first.
bool collectOutput(int readEnd, pid_t pid, int exitHandle, Deadline deadline, std::string& output) {
    for (;;) {
        pollfd watched[2] = {{readEnd, POLLIN, 0}, {exitHandle, POLLIN, 0}};
        const nfds_t count = exitHandle >= 0 ? 2 : 1;
        // Without a process handle, look at the child between short waits instead.
        const int left = millisecondsLeft(deadline);
        const int ready = ::poll(watched, count, exitHandle >= 0 ? left : std::min(left, 20));
        if (ready < 0) {
            if (errno == EINTR) continue;
            return true;
        }
        if (watched[0].revents != 0 && !readAvailable(readEnd, output)) return true;
        const bool exited = count == 2 ? watched[1].revents != 0 : hasExited(pid);
        if (exited) {
            readAvailable(readEnd, output);
            return true;
        }
        if (left == 0) return false;
    }
}

// Waits for the child's exit until the deadline; none when it was still running then.
std::optional<int> reapBy(pid_t pid, int exitHandle, Deadline deadline) {
    for (;;) {
        if (exitHandle >= 0) {
            pollfd watched{exitHandle, POLLIN, 0};
            const int ready = ::poll(&watched, 1, millisecondsLeft(deadline));
            if (ready < 0 && errno == EINTR) continue;
            if (ready == 0) return std::nullopt;
            return waitBlocking(pid);
        }
        int status = 0;
        const pid_t reaped = ::waitpid(pid, &status, WNOHANG);
        if (reaped == pid) return status;
        if (reaped < 0 && errno != EINTR) return -1;
        if (millisecondsLeft(deadline) == 0) return std::nullopt;
        ::usleep(10000);
    }
}

// Ends the child that outlived its time. It is ours and not yet reaped, so its pid cannot have been
// reused by another process.
void killAndReap(pid_t pid) {
    ::kill(pid, SIGKILL);
    waitBlocking(pid);
}

} // namespace

std::string utf8TextOrEmpty(std::string bytes) {
    // g_utf8_validate stops at NUL, which is valid UTF-8; validate the runs between NULs.
    std::size_t start = 0;
    while (start <= bytes.size()) {
        std::size_t end = bytes.find('\0', start);
        if (end == std::string::npos) end = bytes.size();
        if (!g_utf8_validate(bytes.data() + start, static_cast<gssize>(end - start), nullptr)) return {};
        start = end + 1;
    }
    return bytes;
}

bool isLaunchableTool(const std::string& launchPath) {
    // No search of PATH and no working-directory lookups: an absolute path or nothing.
    if (launchPath.empty() || launchPath.front() != '/' || launchPath.find('\0') != std::string::npos) return false;
    struct stat info {};
    if (::stat(launchPath.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
    return ::access(launchPath.c_str(), X_OK) == 0;
}

PosixCommandRunner::PosixCommandRunner(std::chrono::milliseconds timeLimit) : timeLimit_(timeLimit) {}

CommandResult PosixCommandRunner::run(const std::string& launchPath, const std::vector<std::string>& arguments,
                                      CaptureMode mode) {
    CommandResult result;
    if (!isLaunchableTool(launchPath)) return result;

    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return result;
    Descriptor readEnd(ends[0]);
    Descriptor writeEnd(ends[1]);
    if (!moveAboveStandardStreams(readEnd) || !moveAboveStandardStreams(writeEnd)) return result;

    SpawnSetup setup;
    setup.redirect(writeEnd.get(), STDOUT_FILENO);
    if (mode == CaptureMode::mergedOutputAndError) setup.redirect(writeEnd.get(), STDERR_FILENO);
    setup.closeTheRest();
    const auto pid = setup.spawn(launchPath, arguments);
    writeEnd.reset();
    if (!pid) return result;
    result.started = true;
    const Deadline deadline = std::chrono::steady_clock::now() + timeLimit_;
    Descriptor exitHandle(openProcessHandle(*pid));

    const int flags = ::fcntl(readEnd.get(), F_GETFL);
    if (flags >= 0) ::fcntl(readEnd.get(), F_SETFL, flags | O_NONBLOCK);
    std::string bytes;
    const bool inTime = collectOutput(readEnd.get(), *pid, exitHandle.get(), deadline, bytes);
    readEnd.reset();
    const auto status = inTime ? reapBy(*pid, exitHandle.get(), deadline) : std::nullopt;
    if (status) {
        result.exitStatus = exitCode(*status);
    } else {
        killAndReap(*pid);
        result.timedOut = true;
    }
    result.output = utf8TextOrEmpty(std::move(bytes));
    return result;
}

CommandResult PosixCommandRunner::runAndWait(const std::string& launchPath) {
    CommandResult result;
    if (!isLaunchableTool(launchPath)) return result;
    SpawnSetup setup;
    setup.closeTheRest();
    const auto pid = setup.spawn(launchPath, {});
    if (!pid) return result;
    result.started = true;
    const Deadline deadline = std::chrono::steady_clock::now() + timeLimit_;
    Descriptor exitHandle(openProcessHandle(*pid));
    if (const auto status = reapBy(*pid, exitHandle.get(), deadline)) {
        result.exitStatus = exitCode(*status);
    } else {
        killAndReap(*pid);
        result.timedOut = true;
    }
    return result;
}

std::shared_ptr<CommandRunner> systemCommandRunner() {
    static const auto runner = std::make_shared<PosixCommandRunner>();
    return runner;
}

} // namespace corvane
