#pragma once
// A child process the test starts, reads from, and always reaps (killing it first if it still runs).

#include "Models/CorvaneTypes.h"

#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <utility>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace corvane::testing {

// Starts argv with `actions` applied to its standard streams; the pid, or -1. Children start with the
// usual handling of the ending signals, even where we ourselves were started with them ignored (a
// background job of a script).
inline pid_t spawnChild(const std::vector<std::string>& argv, const posix_spawn_file_actions_t& actions,
                        char* const* environment = environ) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&defaults, number);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    pid_t child = -1;
    if (posix_spawn(&child, args[0], &actions, &attributes, args.data(), environment) != 0) child = -1;
    posix_spawnattr_destroy(&attributes);
    return child;
}

// The inherited environment with `extra` replacing or adding variables, as spawning takes it.
class ChildEnvironment {
public:
    explicit ChildEnvironment(const std::map<std::string, std::string>& extra) {
        for (char** entry = environ; *entry != nullptr; ++entry) {
            const std::string text(*entry);
            if (!extra.count(text.substr(0, text.find('=')))) entries_.push_back(text);
        }
        for (const auto& [name, value] : extra) entries_.push_back(name + "=" + value);
        for (auto& entry : entries_) pointers_.push_back(entry.data());
        pointers_.push_back(nullptr);
    }
    ChildEnvironment(const ChildEnvironment&) = delete;
    ChildEnvironment& operator=(const ChildEnvironment&) = delete;
    char* const* data() const { return pointers_.data(); }

private:
    std::vector<std::string> entries_;
    std::vector<char*> pointers_;
};

class ChildProcess {
public:
    // extraEnvironment entries replace or add to the inherited environment.
    explicit ChildProcess(const std::vector<std::string>& argv,
                          const std::map<std::string, std::string>& extraEnvironment = {}) {
        ChildEnvironment env(extraEnvironment);
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        if (const pid_t child = spawnChild(argv, actions, env.data()); child > 0) pid_ = child;
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        out_ = fds[0];
    }
    ~ChildProcess() {
        if (pid_ > 0 && !status_) {
            kill(pid_, SIGKILL);
            int status = 0;
            while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {}
        }
        if (out_ >= 0) close(out_);
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    Pid pid() const { return pid_; }
    bool started() const { return pid_ > 0; }

    // One line of its standard output, without the line end; none on end of file or time-out.
    std::optional<std::string> readLine(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        const auto end = std::chrono::steady_clock::now() + limit;
        for (;;) {
            if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
                std::string line = buffer_.substr(0, nl);
                buffer_.erase(0, nl + 1);
                return line;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !fill(static_cast<int>(left.count()))) return std::nullopt;
        }
    }
    // Everything until end of file.
    std::string readAll(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        const auto end = std::chrono::steady_clock::now() + limit;
        for (;;) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !fill(static_cast<int>(left.count()))) break;
        }
        return std::exchange(buffer_, {});
    }

    bool signal(int number) { return pid_ > 0 && !status_ && kill(pid_, number) == 0; }

    // Wait status once it has ended, reaping it; none if it still runs at the limit.
    std::optional<int> wait(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        if (status_ || pid_ <= 0) return status_;
        const auto end = std::chrono::steady_clock::now() + limit;
        do {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                status_ = status;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        } while (std::chrono::steady_clock::now() < end);
        return status_;
    }

private:
    bool fill(int timeoutMs) {
        pollfd p{out_, POLLIN, 0};
        if (poll(&p, 1, timeoutMs) <= 0) return false;
        char chunk[4096];
        const ssize_t n = read(out_, chunk, sizeof chunk);
        if (n <= 0) return false;
        buffer_.append(chunk, static_cast<std::size_t>(n));
        return true;
    }

    Pid pid_ = 0;
    int out_ = -1;
    std::string buffer_;
    std::optional<int> status_;
};

// Field 3 of /proc/<pid>/stat ('R', 'S', 'T', 'Z', ...), or '?' when the process is gone.
inline char processState(Pid pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close == std::string::npos || close + 2 >= text.size()) return '?';
    return text[close + 2];
}

// utime + stime of pid in clock ticks, or -1.
inline long long processCpuTicks(Pid pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    long long utime = -1, stime = -1;
    for (int index = 3; fields >> field; ++index) {
        if (index == 14) utime = std::stoll(field);
        if (index == 15) {
            stime = std::stoll(field);
            break;
        }
    }
    return utime < 0 || stime < 0 ? -1 : utime + stime;
}

struct ChildOutcome {
    bool started = false;
    std::optional<int> exitStatus; // none unless it exited normally
    std::string output;
};

// Runs a command to its end and returns what it printed and how it exited.
inline ChildOutcome runChild(const std::vector<std::string>& argv,
                             const std::map<std::string, std::string>& extraEnvironment = {}) {
    ChildProcess child(argv, extraEnvironment);
    ChildOutcome outcome;
    if (!child.started()) return outcome;
    outcome.started = true;
    outcome.output = child.readAll(std::chrono::minutes(2));
    if (auto status = child.wait(std::chrono::minutes(2)); status && WIFEXITED(*status)) {
        outcome.exitStatus = WEXITSTATUS(*status);
    }
    return outcome;
}

inline std::string helperPath(const char* name) { return std::string(CORVANE_TEST_HELPER_DIR) + "/" + name; }

} // namespace corvane::testing
