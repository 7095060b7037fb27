/*
 * Runs a program to its end and returns what it printed and how it ended. The constructor builds
 * the environment and spawns the child with its standard output on a pipe; wait() then drains the
 * pipe, reaps the child and keeps the result in outcome_, so a later call returns the same one. A
 * pid_ or readFd_ of -1 means nothing is left to do for that half.
 */
#pragma once
// Starts a real child with extra environment variables, collects its standard output and
// always reaps it.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace corvane::testing {

struct ChildOutcome {
    bool started = false;
    std::optional<int> exitStatus;
    std::string output;
};

class Child {
public:
    Child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& extraEnvironment) {
        // With PATH in extraEnvironment, the inherited PATH entry is skipped here, so the child
        // sees one PATH, the caller's.
        for (char** entry = environ; *entry != nullptr; ++entry) {
            const std::string text(*entry);
            if (!extraEnvironment.count(text.substr(0, text.find('=')))) environment_.push_back(text);
        }
        for (const auto& [name, value] : extraEnvironment) environment_.push_back(name + "=" + value);
        int fds[2];
        // Close-on-exec drops both pipe ends in the child, while the copy made by dup2 stays open
        // as its standard output.
        if (::pipe2(fds, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        std::vector<char*> args;
        for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        std::vector<char*> env;
        for (auto& entry : environment_) env.push_back(entry.data());
        env.push_back(nullptr);
        const int error = ::posix_spawn(&pid_, argv[0].c_str(), &actions, nullptr, args.data(), env.data());
        // The parent's write end is closed as well, or wait() would never read end of file.
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        readFd_ = fds[0];
        if (error != 0) pid_ = -1;
    }
    ~Child() { wait(); }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // Reads the output to its end and reaps the child; safe to call more than once.
    ChildOutcome wait() {
        // Read before waitpid: a child blocked on a full pipe would never exit.
        if (readFd_ >= 0) {
            char buffer[4096];
            for (;;) {
                const ssize_t n = ::read(readFd_, buffer, sizeof buffer);
                if (n > 0) {
                    outcome_.output.append(buffer, static_cast<std::size_t>(n));
                } else if (n < 0 && errno == EINTR) {
                    continue;
                } else {
                    break;
                }
            }
            ::close(readFd_);
            readFd_ = -1;
        }
        if (pid_ > 0) {
            int status = 0;
            while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {}
            outcome_.started = true;
            // A child ended by a signal leaves exitStatus empty.
            if (WIFEXITED(status)) outcome_.exitStatus = WEXITSTATUS(status);
            pid_ = -1;
        }
        return outcome_;
    }

private:
    std::vector<std::string> environment_;
    pid_t pid_ = -1;
    int readFd_ = -1;
    ChildOutcome outcome_;
};

inline ChildOutcome runChild(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env) {
    Child child(argv, env);
    return child.wait();
}

} // namespace corvane::testing
