// reclaim-vms against the real kernel, on children this test starts under virtual-machine names.
#include "CLI/VMCommands.h"
#include "Platform/linux/LinuxProcessControl.h"
#include "Platform/linux/LinuxProcessTable.h"
#include "Subsystems/VMBalloonManager.h"

#include "ChildProcess.h"
#include "fakes/TempTree.h"

#include "fakes/OnlyTheseProcesses.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

using namespace corvane;

// POSIX leaves this declaration to the program. It is passed to posix_spawn so that the child gets
// the test's own environment.
extern char** environ;

namespace {

// A copy of the stand-in helper started under the given file name; killed and reaped on scope exit.
class StandInChild {
public:
    // Detection goes by name, so the helper is copied under the wanted file name and started from
    // there. A failed pipe or spawn leaves ready() false instead of throwing, which is why tests
    // assert ready() before they use pid().
    StandInChild(const std::filesystem::path& dir, const std::string& name) {
        const auto path = dir / name;
        std::filesystem::copy_file(std::filesystem::path(CORVANE_TEST_HELPER_DIR) / "vm_stand_in", path);
        int toChild[2], fromChild[2];
        // Close-on-exec keeps the parent's pipe ends out of this child and of children started
        // later, which would otherwise hold the pipes open.
        if (::pipe2(toChild, O_CLOEXEC) != 0) return;
        if (::pipe2(fromChild, O_CLOEXEC) != 0) {
            ::close(toChild[0]);
            ::close(toChild[1]);
            // pid_ and stdin_ are still -1 here, so the destructor has nothing to do.
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // dup2 clears close-on-exec on the copy, so descriptors 0 and 1 survive the exec while the
        // originals close.
        posix_spawn_file_actions_adddup2(&actions, toChild[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, fromChild[1], STDOUT_FILENO);
        const std::string pathText = path.string();
        char* argv[] = {const_cast<char*>(pathText.c_str()), nullptr};
        // posix_spawn returns the error itself, and after a failure the pid is unspecified, hence
        // the reset to -1.
        if (::posix_spawn(&pid_, pathText.c_str(), &actions, nullptr, argv, environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(toChild[0]);
        ::close(fromChild[1]);
        stdin_ = toChild[1];
        // The parent has closed its copy of the write end, so a child that dies early gives end of
        // file at once instead of using up the whole timeout.
        ready_ = pid_ > 0 && readReady(fromChild[0]);
        ::close(fromChild[0]);
    }
    // The check for a positive pid matters: kill with -1 would signal every process the user may
    // signal. Waiting after the kill reaps the child, and until then its pid cannot be reused.
    ~StandInChild() {
        if (stdin_ >= 0) ::close(stdin_);
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    // A copy would close the same descriptor and kill the same pid a second time.
    StandInChild(const StandInChild&) = delete;
    StandInChild& operator=(const StandInChild&) = delete;

    Pid pid() const { return pid_; }
    bool ready() const { return ready_; }

private:
    // Waits up to 20 seconds for the child's first output. The buffer starts zeroed and the read
    // leaves its last byte alone, so the text is always terminated; a read of 0 bytes, which is
    // end of file, counts as not ready.
    static bool readReady(int fd) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 20000) != 1) return false;
        char buffer[16] = {};
        return ::read(fd, buffer, sizeof buffer - 1) > 0 && std::string(buffer).starts_with("ready");
    }

    pid_t pid_ = -1;
    int stdin_ = -1;
    bool ready_ = false;
};

// Linux keeps the scheduling policy per thread, so each entry under /proc/<pid>/task is asked by
// its own id. If the directory cannot be opened the list is empty, and a failed query adds -1,
// which matches no policy.
std::vector<int> threadPolicies(Pid pid) {
    std::vector<int> policies;
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        const auto tid = std::stoi(task.path().filename().string());
        policies.push_back(::sched_getscheduler(tid));
    }
    return policies;
}

} // namespace

TEST(VMReclaimKernel, RenamedChildrenAreDetectedAndMovedToTheBackground) {
    corvane::testing::TempTree dir;
    // The kernel's comm would cut this to "qemu-system-x86", so the full name expected below must
    // come from another source.
    StandInChild qemu(dir.root(), "qemu-system-x86_64"); // longer than the kernel's 15-character comm
    StandInChild docker(dir.root(), "com.docker.backend");
    ASSERT_TRUE(qemu.ready());
    ASSERT_TRUE(docker.ready());

    auto scheduler = std::make_shared<ThreadSchedulerEngine>(std::make_shared<LinuxProcessControl>());
    // The process list is built from the two child pids alone, while the scheduler acts on the
    // real kernel.
    VMBalloonManagerEngine engine(
        std::make_shared<corvane::testing::OnlyTheseProcesses>(std::vector<Pid>{qemu.pid(), docker.pid()}), scheduler);
    const auto machines = engine.detectRunningVMs();
    ASSERT_EQ(machines.size(), 2u);
    // Looks machines up by pid, so the checks do not depend on the order of detection.
    const auto& byPid = [&](Pid pid) {
        return *std::find_if(machines.begin(), machines.end(), [pid](const auto& m) { return m.pid == pid; });
    };
    EXPECT_EQ(byPid(qemu.pid()).name, "qemu-system-x86_64");
    EXPECT_EQ(byPid(qemu.pid()).vmType, "QEMU Virtual Machine");
    EXPECT_GT(byPid(qemu.pid()).memoryFootprintMB, 0.0);
    EXPECT_DOUBLE_EQ(byPid(qemu.pid()).balloonReclaimableMB, byPid(qemu.pid()).memoryFootprintMB * 0.4);
    EXPECT_EQ(byPid(docker.pid()).name, "com.docker.backend");
    EXPECT_EQ(byPid(docker.pid()).vmType, "Docker Desktop / Backend");

    std::ostringstream out;
    reclaimDetectedVMs(engine, out);
    // Built in the order of the detected list, because the output is compared as a whole.
    std::string expected;
    for (const auto& vm : machines) {
        const std::string pid = std::to_string(vm.pid);
        expected += "VM [" + vm.name + " PID " + pid + "]: Applied Darwin Background QoS to VM PID " + pid +
                    " to compact dirty memory.\n";
    }
    EXPECT_EQ(out.str(), expected);

    // Both, the Docker one included, end up idle-scheduled on every thread; nothing was deleted.
    for (Pid pid : {qemu.pid(), docker.pid()}) {
        EXPECT_EQ(::sched_getscheduler(pid), SCHED_IDLE) << "pid " << pid;
        // The check above covers only the main thread, whose id equals the pid; this one covers
        // the others too.
        for (int policy : threadPolicies(pid)) EXPECT_EQ(policy, SCHED_IDLE) << "a thread of pid " << pid;
    }
}

TEST(VMReclaimKernel, TheBuiltCommandInAPrivatePidNamespace) {
    // In a pid namespace of its own the command sees only what the test started there; if unshare
    // is killed, its child and with it the whole namespace go too.
    const std::filesystem::path unshare = "/usr/bin/unshare";
    if (!std::filesystem::exists(unshare)) GTEST_SKIP() << "no unshare tool";
    corvane::testing::TempTree dir;
    const auto qemu = dir.root() / "qemu-system-x86_64";
    std::filesystem::copy_file(corvane::testing::helperPath("vm_stand_in"), qemu);
    // unshare itself stays in the old pid namespace and only its children enter the new one, hence
    // --fork. --mount-proc gives them a /proc that matches the new pids.
    corvane::testing::ChildProcess runner({unshare.string(), "--pid", "--fork", "--kill-child", "--mount-proc",
                                           corvane::testing::helperPath("pidns_reclaim_vms"), CORVANE_EXECUTABLE,
                                           qemu.string()});
    ASSERT_TRUE(runner.started());
    // Output is read before the wait, since a child blocked on a full pipe would never exit.
    const std::string output = runner.readAll(std::chrono::seconds(60));
    const auto status = runner.wait(std::chrono::seconds(30));
    ASSERT_TRUE(status);
    // Without this marker the helper never ran, so the test is skipped. This has to come before
    // the exit status check, which would report a refused namespace as a failure.
    if (output.find("runner-started\n") == std::string::npos) GTEST_SKIP() << "no private pid namespace here";
    ASSERT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << output;

    int pid = 0, threads = 0, idle = 0;
    const auto at = output.find("child ");
    ASSERT_NE(at, std::string::npos) << output;
    ASSERT_EQ(std::sscanf(output.c_str() + at, "child %d threads %d idle %d", &pid, &threads, &idle), 3) << output;
    const std::string p = std::to_string(pid);
    // The tail from "child " on is appended from the output itself, so this fixes only the text
    // before it; the counts in the tail are checked below.
    EXPECT_EQ(output, "runner-started\nVM [qemu-system-x86_64 PID " + p +
                          "]: Applied Darwin Background QoS to VM PID " + p + " to compact dirty memory.\nexit 0\n" +
                          output.substr(at));
    // With at least two threads, the equality below says something about more than the main one.
    EXPECT_GE(threads, 2);
    EXPECT_EQ(idle, threads);
}
