// Run as the first process of a fresh pid namespace, where pids are handed out in order. Asks the
// runner for tools that cannot run (argv[1..]), then starts a shell through it and prints the shell's
// pid: 2 means no process was created for them. Then spawns one of them directly, bypassing the
// runner's check, and prints the next shell's pid, which shows that a spawn attempt does use a pid.
#include "Platform/linux/PosixCommandRunner.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

extern char** environ;

int main(int argc, char** argv) {
    if (argc < 2 || getpid() != 1) return 2;
    corvane::PosixCommandRunner runner;
    for (int round = 0; round < 3; ++round) {
        for (int i = 1; i < argc; ++i) {
            runner.run(argv[i], {}, corvane::CaptureMode::mergedOutputAndError);
            runner.runAndWait(argv[i]);
        }
    }
    const auto first = runner.run("/bin/sh", {"-c", "echo $$"}, corvane::CaptureMode::standardOutput);
    std::printf("after the runner: %s", first.output.c_str());

    pid_t pid = -1;
    char* direct[] = {argv[1], nullptr};
    if (posix_spawn(&pid, argv[1], nullptr, nullptr, direct, environ) == 0) waitpid(pid, nullptr, 0);
    const auto second = runner.run("/bin/sh", {"-c", "echo $$"}, corvane::CaptureMode::standardOutput);
    std::printf("after a direct spawn: %s", second.output.c_str());
    return 0;
}
