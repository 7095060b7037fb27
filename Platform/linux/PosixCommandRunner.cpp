#include "Platform/linux/PosixCommandRunner.h"

#include <glib.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <spawn.h>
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

bool isUsableLaunchPath(const std::string& launchPath) {
    // No search of PATH and no working-directory lookups: an absolute path or nothing.
    return !launchPath.empty() && launchPath.front() == '/' && launchPath.find('\0') == std::string::npos;
}

std::optional<int> waitForExit(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return std::nullopt;
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return std::nullopt;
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

// Reads the pipe until its end, or until the child itself has exited and what it left is drained: a
// grandchild that inherited the pipe must not hold us beyond the child's own exit.
void collectOutput(int readEnd, pid_t pid, std::string& output) {
    Descriptor exitHandle(openProcessHandle(pid));
    for (;;) {
        pollfd watched[2] = {{readEnd, POLLIN, 0}, {exitHandle.get(), POLLIN, 0}};
        const nfds_t count = exitHandle.get() >= 0 ? 2 : 1;
        // Without a process handle, look at the child between short waits instead.
        const int timeout = exitHandle.get() >= 0 ? -1 : 20;
        const int ready = ::poll(watched, count, timeout);
        if (ready < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (watched[0].revents != 0 && !readAvailable(readEnd, output)) return;
        bool exited = count == 2 && watched[1].revents != 0;
        if (count == 1) {
            siginfo_t info{};
            exited = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                     info.si_pid == pid;
        }
        if (exited) {
            readAvailable(readEnd, output);
            return;
        }
    }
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

CommandResult PosixCommandRunner::run(const std::string& launchPath, const std::vector<std::string>& arguments,
                                      CaptureMode mode) {
    CommandResult result;
    if (!isUsableLaunchPath(launchPath)) return result;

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

    const int flags = ::fcntl(readEnd.get(), F_GETFL);
    if (flags >= 0) ::fcntl(readEnd.get(), F_SETFL, flags | O_NONBLOCK);
    std::string bytes;
    collectOutput(readEnd.get(), *pid, bytes);
    readEnd.reset();
    result.exitStatus = waitForExit(*pid);
    result.output = utf8TextOrEmpty(std::move(bytes));
    return result;
}

CommandResult PosixCommandRunner::runAndWait(const std::string& launchPath) {
    CommandResult result;
    if (!isUsableLaunchPath(launchPath)) return result;
    SpawnSetup setup;
    setup.closeTheRest();
    const auto pid = setup.spawn(launchPath, {});
    if (!pid) return result;
    result.started = true;
    result.exitStatus = waitForExit(*pid);
    return result;
}

std::shared_ptr<CommandRunner> systemCommandRunner() {
    static const auto runner = std::make_shared<PosixCommandRunner>();
    return runner;
}

} // namespace corvane
