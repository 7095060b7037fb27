// Run as the first process of a fresh pid namespace: starts the stand-in at argv[2], runs
// `argv[1] reclaim-vms`, prints its output and the stand-in's scheduling, then kills and reaps it.
// Only processes started here are visible to the command, so nothing else is touched.
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

// Drives one scripted run over pipes and reports it as text on stdout. The two spawned programs
// run in sequence: the command starts only after the first child has written something, and that
// child's stdin stays open until its threads have been counted. Exit codes 2 to 5 mark the setup
// step that failed; a failing command still yields 0, with its status only printed.
extern char** environ;

namespace {

pid_t spawnWithPipes(const char* path, char* const argv[], int* stdinWrite, int* stdoutRead) {
    int in[2], out[2];
    // Close-on-exec keeps these ends out of later children; dup2 clears the flag on the copies
    // made for stdin and stdout.
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    pid_t pid = -1;
    if (posix_spawn(&pid, path, &actions, nullptr, argv, environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    // While the parent held this write end, reading the child's output could never reach end of
    // file.
    close(out[1]);
    *stdinWrite = in[1];
    *stdoutRead = out[0];
    return pid;
}

// The timeout restarts at each wait, so it bounds silence rather than total time; text gathered
// before a timeout is still returned.
std::string readAll(int fd, int timeoutMs) {
    std::string text;
    char buffer[512];
    pollfd p{fd, POLLIN, 0};
    while (poll(&p, 1, timeoutMs) == 1) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        text.append(buffer, static_cast<size_t>(n));
    }
    return text;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    alarm(60);
    printf("runner-started\n");
    fflush(stdout);

    int childIn = -1, childOut = -1;
    char* childArgv[] = {argv[2], nullptr};
    const pid_t child = spawnWithPipes(argv[2], childArgv, &childIn, &childOut);
    if (child <= 0) return 3;
    char ready[16] = {};
    pollfd p{childOut, POLLIN, 0};
    if (poll(&p, 1, 20000) != 1 || read(childOut, ready, sizeof ready - 1) <= 0) return 4;

    int cliIn = -1, cliOut = -1;
    char command[] = "reclaim-vms";
    char* cliArgv[] = {argv[1], command, nullptr};
    const pid_t cli = spawnWithPipes(argv[1], cliArgv, &cliIn, &cliOut);
    if (cli <= 0) return 5;
    close(cliIn);
    // Draining before waitpid keeps the command from blocking on a full pipe.
    const std::string output = readAll(cliOut, 30000);
    int status = 0;
    waitpid(cli, &status, 0);
    fputs(output.c_str(), stdout);
    printf("exit %d\n", WIFEXITED(status) ? WEXITSTATUS(status) : -1);

    int threads = 0, idle = 0;
    // Each entry is named after a thread id, which sched_getscheduler accepts; two threads, both
    // SCHED_IDLE, print "threads 2 idle 2".
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(child) + "/task")) {
        ++threads;
        if (sched_getscheduler(std::stoi(task.path().filename().string())) == SCHED_IDLE) ++idle;
    }
    printf("child %d threads %d idle %d\n", static_cast<int>(child), threads, idle);
    fflush(stdout);

    close(childIn);
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    return 0;
}
