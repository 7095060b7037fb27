#include "Platform/linux/LinuxCpuTopology.h"
#include "Platform/linux/LinuxProcessControl.h"
#include "Platform/linux/LinuxProcessTable.h"
#include "Platform/linux/LinuxResumeGuard.h"
#include "Subsystems/ThreadScheduler.h"

#include "ChildProcess.h"
#include "fakes/FakeProcessControl.h"
#include "fakes/TempTree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <functional>
#include <random>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <linux/sched.h>
#include <cerrno>
#include <cstdint>
#include <cstring>

using namespace corvane;
using namespace corvane::testing;
using namespace std::chrono_literals;

namespace {

namespace fs = std::filesystem;

std::vector<pid_t> threadsOf(Pid pid) {
    std::vector<pid_t> tids;
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
        tids.push_back(static_cast<pid_t>(std::stoi(entry.path().filename().string())));
    }
    return tids;
}

int ioClass(pid_t tid) { return static_cast<int>(syscall(SYS_ioprio_get, 1, tid) >> 13); }

std::vector<int> affinityOf(pid_t tid) {
    cpu_set_t set;
    CPU_ZERO(&set);
    std::vector<int> cpus;
    if (sched_getaffinity(tid, sizeof set, &set) != 0) return cpus;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &set)) cpus.push_back(cpu);
    }
    return cpus;
}

// A busy child with `extra` spinning threads besides its main one, running once this returns.
std::unique_ptr<ChildProcess> busyChild(int extra) {
    auto child =
        std::make_unique<ChildProcess>(std::vector<std::string>{helperPath("busy_threads"), std::to_string(extra)});
    EXPECT_TRUE(child->started());
    EXPECT_EQ(child->readLine(), "ready");
    // At least ours: a sanitizer may run a thread of its own in there.
    EXPECT_TRUE(
        FakeProcessControl::eventually([&] { return threadsOf(child->pid()).size() >= std::size_t(extra) + 1; }));
    return child;
}

// Not stopped now and not stopped again over a while: nothing is left cycling it.
void expectLeftRunning(Pid pid) {
    EXPECT_TRUE(FakeProcessControl::eventually([&] { return processState(pid) != 'T'; }, 10s)) << "still stopped";
    for (int i = 0; i < 40; ++i) {
        ASSERT_NE(processState(pid), 'T') << "stopped again after " << i * 10 << " ms";
        std::this_thread::sleep_for(10ms);
    }
}

TEST(CpuTopology, CpuLists) {
    struct Case {
        const char* text;
        std::vector<int> cpus;
    };
    const Case cases[] = {
        {"0", {0}},
        {"0-3", {0, 1, 2, 3}},
        {"0-1,4,6-7", {0, 1, 4, 6, 7}},
        {"3,1,1", {1, 3}},
        {"", {}},
        {"3-1", {}},
        {"a-b", {}},
        {"0-", {}},
        {"1,,2", {}},
        {"-1", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parseCpuList(c.text), c.cpus);
    }
}

TEST(CpuTopology, EfficiencyCoresFromCapacityOrHybridLists) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> files;
        std::vector<int> efficiency;
    };
    const Case cases[] = {
        {"capacities differ",
         {{"devices/system/cpu/online", "0-3"},
          {"devices/system/cpu/cpu0/cpu_capacity", "1024"},
          {"devices/system/cpu/cpu1/cpu_capacity", "1024"},
          {"devices/system/cpu/cpu2/cpu_capacity", "512"},
          {"devices/system/cpu/cpu3/cpu_capacity", "380"}},
         {2, 3}},
        {"all equal",
         {{"devices/system/cpu/online", "0-1"},
          {"devices/system/cpu/cpu0/cpu_capacity", "1024"},
          {"devices/system/cpu/cpu1/cpu_capacity", "1024"}},
         {}},
        {"a capacity missing",
         {{"devices/system/cpu/online", "0-1"}, {"devices/system/cpu/cpu0/cpu_capacity", "1024"}},
         {}},
        {"offline small core ignored",
         {{"devices/system/cpu/online", "0-1"},
          {"devices/system/cpu/cpu0/cpu_capacity", "1024"},
          {"devices/system/cpu/cpu1/cpu_capacity", "1024"},
          {"devices/system/cpu/cpu2/cpu_capacity", "512"}},
         {}},
        {"hybrid atom list",
         {{"devices/system/cpu/online", "0-7"}, {"devices/cpu_atom/cpus", "4-7"}, {"devices/cpu_core/cpus", "0-3"}},
         {4, 5, 6, 7}},
        {"atom list naming every cpu tells nothing",
         {{"devices/system/cpu/online", "0-3"}, {"devices/cpu_atom/cpus", "0-3"}},
         {}},
        {"no topology", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempTree tree;
        fs::create_directories(tree.root());
        for (const auto& [path, text] : c.files) tree.writeLine(path, text);
        EXPECT_EQ(readEfficiencyCpus(tree.root()), c.efficiency);
    }
}

TEST(LinuxProcessControl, BackgroundReachesEveryThreadAndIsUndone) {
    auto child = busyChild(3);
    const Pid pid = child->pid();
    ThreadSchedulerEngine engine(std::make_shared<LinuxProcessControl>());
    const auto affinityBefore = affinityOf(pid);
    for (pid_t tid : threadsOf(pid)) ASSERT_EQ(setpriority(PRIO_PROCESS, static_cast<id_t>(tid), 5), 0);

    ASSERT_TRUE(engine.pinToECores(pid));
    for (pid_t tid : threadsOf(pid)) {
        SCOPED_TRACE(tid);
        EXPECT_EQ(sched_getscheduler(tid), SCHED_IDLE);
        EXPECT_EQ(ioClass(tid), 3); // idle
    }
    // Another engine, which did not pin it, reads the background state back from the kernel.
    EXPECT_TRUE(ThreadSchedulerEngine(std::make_shared<LinuxProcessControl>()).isPinnedToECores(pid));

    ASSERT_TRUE(engine.unpinFromECores(pid));
    for (pid_t tid : threadsOf(pid)) {
        SCOPED_TRACE(tid);
        EXPECT_EQ(sched_getscheduler(tid), SCHED_OTHER);
        EXPECT_EQ(getpriority(PRIO_PROCESS, static_cast<id_t>(tid)), 5); // its nice value is its own
        EXPECT_NE(ioClass(tid), 3);
        if (readEfficiencyCpus().empty()) {
            EXPECT_EQ(affinityOf(tid), affinityBefore);
        }
    }
    EXPECT_FALSE(engine.isPinnedToECores(pid));
}

bool setAffinity(pid_t tid, const std::vector<int>& cpus) {
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int cpu : cpus) CPU_SET(cpu, &set);
    return sched_setaffinity(tid, sizeof set, &set) == 0;
}

bool setPolicy(pid_t tid, int policy) {
    const sched_param param{};
    return sched_setscheduler(tid, policy, &param) == 0;
}

// Unpinning undoes what pinning did and nothing else: a thread not in the idle class keeps its policy and
// I/O class, and affinity is widened only where pinning narrowed it, back to the mask it had before.
TEST(LinuxProcessControl, UnpinningRestoresOnlyWhatPinningChanged) {
    if (std::thread::hardware_concurrency() < 3 || affinityOf(getpid()).size() < 3) GTEST_SKIP() << "needs 3 CPUs";
    const std::vector<int> all = affinityOf(getpid());
    struct Case {
        const char* name;
        std::function<bool(pid_t)> before; // on every thread, before anything else
        bool pin;
        std::function<bool(pid_t)> afterPin; // on every thread, between pinning and unpinning
        int policy;
        int ioClass;
        std::vector<int> affinity;
    };
    const auto none = [](pid_t) { return true; };
    const Case cases[] = {
        {"batch, never pinned", [](pid_t t) { return setPolicy(t, SCHED_BATCH); }, false, none, SCHED_BATCH, 0, all},
        {"batch, pinned", [](pid_t t) { return setPolicy(t, SCHED_BATCH); }, true, none, SCHED_BATCH, 0, all},
        {"idle I/O class, never pinned", [](pid_t t) { return syscall(SYS_ioprio_set, 1, t, 3 << 13) == 0; }, false,
         none, SCHED_OTHER, 3, all},
        {"best-effort I/O level, pinned", [](pid_t t) { return syscall(SYS_ioprio_set, 1, t, (2 << 13) | 6) == 0; },
         true, none, SCHED_OTHER, 2, all},
        {"narrowed by someone else, never pinned",
         [](pid_t t) { return setAffinity(t, {1}); },
         false,
         none,
         SCHED_OTHER,
         0,
         {1}},
        {"narrowed before pinning",
         [](pid_t t) {
             return setAffinity(t, {0, 2});
         },
         true,
         none,
         SCHED_OTHER,
         0,
         {0, 2}},
        {"moved out of the idle class after pinning",
         none,
         true,
         [](pid_t t) { return setPolicy(t, SCHED_BATCH) && setAffinity(t, {2}); },
         SCHED_BATCH,
         3,
         {2}},
    };
    TempTree tree;
    tree.writeLine("devices/system/cpu/online", "0-2");
    tree.writeLine("devices/system/cpu/cpu0/cpu_capacity", "400");
    tree.writeLine("devices/system/cpu/cpu1/cpu_capacity", "1024");
    tree.writeLine("devices/system/cpu/cpu2/cpu_capacity", "1024");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto child = busyChild(2);
        const Pid pid = child->pid();
        for (pid_t tid : threadsOf(pid)) ASSERT_TRUE(c.before(tid));
        LinuxProcessControl control("/proc", tree.root());
        if (c.pin) {
            ASSERT_TRUE(control.setBackgroundPriority(pid, true));
            for (pid_t tid : threadsOf(pid)) {
                EXPECT_EQ(sched_getscheduler(tid), SCHED_IDLE);
                EXPECT_EQ(affinityOf(tid), std::vector<int>{0}); // the efficiency core of the fixture
            }
            for (pid_t tid : threadsOf(pid)) ASSERT_TRUE(c.afterPin(tid));
        }
        EXPECT_TRUE(control.setBackgroundPriority(pid, false));
        for (pid_t tid : threadsOf(pid)) {
            SCOPED_TRACE(tid);
            EXPECT_EQ(sched_getscheduler(tid), c.policy);
            EXPECT_EQ(ioClass(tid), c.ioClass);
            EXPECT_EQ(affinityOf(tid), c.affinity);
        }
    }
}

TEST(LinuxProcessControl, RefusesPidsThatNameNoSingleProcess) {
    LinuxProcessControl control;
    for (Pid pid : {0, -1}) {
        EXPECT_FALSE(control.setBackgroundPriority(pid, true));
        EXPECT_FALSE(control.isBackgroundPriority(pid));
    }
    EXPECT_EQ(sched_getscheduler(0), SCHED_OTHER); // we were not touched
    EXPECT_FALSE(control.setBackgroundTaskRole(getpid()));
}

TEST(LinuxProcessControl, OurExecutablesProcessesAreThoseWhoseExeIsOurFile) {
    TempTree proc;
    auto exe = [&](const std::string& process, const char* target) {
        std::filesystem::create_directories(proc.root() / process);
        std::filesystem::create_symlink(target, proc.root() / process / "exe");
    };
    exe("self", "/bin/true");
    exe("123", "/bin/true");                                  // another of us
    exe("124", "/bin/false");                                 // something else
    exe("tty", "/bin/true");                                  // not a process
    std::filesystem::create_directories(proc.root() / "125"); // another user's: no exe to follow
    auto pids = LinuxProcessControl(proc.root()).ownExecutableProcesses();
    std::sort(pids.begin() + 1, pids.end());
    EXPECT_EQ(pids, (std::vector<Pid>{getpid(), 123}));
}

TEST(ThreadSchedulerLinux, DutyCycleStopsAndContinuesARealProcess) {
    auto child = busyChild(0);
    const Pid pid = child->pid();
    ThreadSchedulerEngine engine(std::make_shared<LinuxProcessControl>());
    // Low enough that a busy machine still gives more, so stops are sent.
    engine.setPWMDutyCycle(pid, DutyCyclePercent::from(10));

    bool sawStopped = false, sawRunning = false;
    const long long ticksBefore = processCpuTicks(pid);
    const auto start = std::chrono::steady_clock::now();
    FakeProcessControl::eventually(
        [&] {
            const char state = processState(pid);
            sawStopped = sawStopped || state == 'T';
            sawRunning = sawRunning || state == 'R';
            return sawStopped && sawRunning && std::chrono::steady_clock::now() - start > 1s;
        },
        10s);
    EXPECT_TRUE(sawStopped);
    EXPECT_TRUE(sawRunning);
    const double wallTicks = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() *
                             static_cast<double>(sysconf(_SC_CLK_TCK));
    // Far below the full share a spinning process would take (about 10 % is the aim).
    EXPECT_LT(static_cast<double>(processCpuTicks(pid) - ticksBefore) / wallTicks, 0.75);

    engine.stopPWMDutyCycle(pid);
    expectLeftRunning(pid);

    ASSERT_TRUE(engine.suspendProcess(pid));
    EXPECT_TRUE(FakeProcessControl::eventually([&] { return processState(pid) == 'T'; }));
    ASSERT_TRUE(engine.resumeProcess(pid));
    expectLeftRunning(pid);
}

// The mechanism that makes pid reuse harmless: a handle keeps naming the process it was opened on, and
// once that one is reaped nothing sent through it reaches anybody.
TEST(ThreadSchedulerLinux, SignalsGoThroughAHandleOnTheOriginalProcess) {
    LinuxProcessControl control;
    auto child = busyChild(0);
    const Pid pid = child->pid();
    auto opened = control.open(pid);
    ASSERT_TRUE(opened.handle) << opened.refusal;
    ASSERT_TRUE(opened.handle->signal(0));
    EXPECT_FALSE(opened.handle->hasEnded());

    ThreadSchedulerEngine engine(std::make_shared<LinuxProcessControl>());
    ASSERT_TRUE(engine.suspendProcess(pid));
    EXPECT_TRUE(FakeProcessControl::eventually([&] { return processState(pid) == 'T'; }));
    ASSERT_TRUE(child->signal(SIGKILL));
    // A zombie has ended although it still takes signals by pid.
    EXPECT_TRUE(FakeProcessControl::eventually([&] { return opened.handle->hasEnded(); }));
    ASSERT_TRUE(child->wait().has_value());

    for (int signal : {0, SIGSTOP, SIGCONT}) EXPECT_FALSE(opened.handle->signal(signal)) << signal;
    EXPECT_TRUE(opened.handle->hasEnded());
    // The engine's suspension held the original too: resuming reaches nobody and drops the mark.
    EXPECT_FALSE(engine.resumeProcess(pid));
    EXPECT_FALSE(engine.isProcessSuspended(pid));
    if (processState(pid) == '?') {
        EXPECT_EQ(control.open(pid).refusal, "no such process");
    }
}

// Any kernel thread we can see (PF_KTHREAD in the ninth field of its stat), or 0.
Pid someKernelThread() {
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        // A process ending under us fails the read (ESRCH); streaming the buffer turns that into an empty text.
        std::ifstream file(entry.path() / "stat");
        std::ostringstream stat;
        stat << file.rdbuf();
        const std::string text = stat.str();
        const auto close = text.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream fields(text.substr(close + 2));
        std::string field;
        for (int index = 3; index <= 9 && fields >> field; ++index) {
            if (index == 9 && (std::stoul(field) & 0x00200000UL) != 0) return std::stoi(name);
        }
    }
    return 0;
}

// Stop signals never reach these, so opening one for a cap or a suspension is refused before anything
// is sent, and the refusal says why.
TEST(ThreadSchedulerLinux, ProcessesThatStopSignalsDoNotReachAreRefused) {
    LinuxProcessControl control;
    auto child = busyChild(0);
    struct Case {
        const char* what;
        Pid pid;
        const char* refusal;
    };
    const Case cases[] = {
        {"init", 1, "it is the init process, which stop signals do not reach"},
        {"kernel thread", someKernelThread(), "it is a kernel thread, which stop signals do not reach"},
        {"our own child", child->pid(), ""},
    };
    for (const auto& c : cases) {
        if (c.pid == 0) {
            std::cout << "no kernel thread visible here; that row is left out\n";
            continue;
        }
        const auto opened = control.open(c.pid);
        EXPECT_EQ(opened.refusal, c.refusal) << c.what << " " << c.pid;
        EXPECT_EQ(opened.handle != nullptr, *c.refusal == '\0') << c.what;
    }
}

// Init and kernel threads keep their priority: pinning them is refused before anything changes, and the
// refusal says why. Only asked here, never tried, on the real machine's own.
TEST(ThreadSchedulerLinux, PinningRefusesInitAndKernelThreads) {
    ThreadSchedulerEngine engine(std::make_shared<LinuxProcessControl>());
    auto child = busyChild(0);
    struct Case {
        const char* what;
        Pid pid;
        std::optional<std::string> refusal;
    };
    const Case cases[] = {
        {"init", 1, "it is the init process, whose priority Corvane leaves alone"},
        {"kernel thread", someKernelThread(), "it is a kernel thread, whose priority Corvane leaves alone"},
        {"our own child", child->pid(), std::nullopt},
    };
    for (const auto& c : cases) {
        if (c.pid == 0) {
            std::cout << "no kernel thread visible here; that row is left out\n";
            continue;
        }
        EXPECT_EQ(engine.pinRefusal(c.pid), c.refusal) << c.what << " " << c.pid;
    }
    EXPECT_TRUE(engine.pinToECores(child->pid()));
    EXPECT_EQ(::sched_getscheduler(child->pid()), SCHED_IDLE);
}

// In a pid namespace of its own, the test's shell is init: `throttle 1` is refused like `pwm 1`, and the
// shell keeps its scheduling policy.
TEST(ThreadSchedulerLinux, ThrottleOfInitIsRefusedLikeACap) {
    const std::filesystem::path unshare = "/usr/bin/unshare";
    if (!std::filesystem::exists(unshare)) GTEST_SKIP() << "no unshare tool";
    const std::string script =
        "echo started; \"$0\" throttle 1; \"$0\" pwm 1 50; awk '/^policy/ {print \"policy\", $3}' /proc/1/sched";
    ChildProcess runner({unshare.string(), "--pid", "--fork", "--kill-child", "--mount-proc", "/bin/sh", "-c", script,
                         CORVANE_EXECUTABLE});
    ASSERT_TRUE(runner.started());
    const std::string output = runner.readAll(std::chrono::seconds(60));
    ASSERT_TRUE(runner.wait(std::chrono::seconds(30)));
    if (output.rfind("started\n", 0) != 0) GTEST_SKIP() << "no private pid namespace here";
    EXPECT_EQ(output, "started\n"
                      "Failed to throttle PID 1: it is the init process, whose priority Corvane leaves alone.\n"
                      "Failed to cap PID 1: it is the init process, which stop signals do not reach.\n"
                      "policy 0\n");
}

// A child made with the pid of one that just ended, through clone3's set_tid (needs CAP_SYS_ADMIN over
// the pid namespace); it only waits, and its parent, the test, hears of every stop it takes.
pid_t childWithPid(pid_t wanted) {
    pid_t tid = wanted;
    clone_args args{};
    args.exit_signal = SIGCHLD;
    args.set_tid = reinterpret_cast<std::uintptr_t>(&tid);
    args.set_tid_size = 1;
    const long made = syscall(SYS_clone3, &args, sizeof args);
    if (made == 0) {
        for (;;) pause();
    }
    return static_cast<pid_t>(made);
}

TEST(ThreadSchedulerLinux, ProcessTakingTheCycledPidIsNeverStopped) {
    auto target = busyChild(0);
    const Pid pid = target->pid();
    ThreadSchedulerEngine engine(std::make_shared<LinuxProcessControl>(), std::make_shared<LinuxResumeGuard>());
    ASSERT_TRUE(engine.setPWMDutyCycle(pid, DutyCyclePercent::from(10)));
    ASSERT_TRUE(FakeProcessControl::eventually([&] { return processState(pid) == 'T'; })) << "never cycled";
    ASSERT_TRUE(target->signal(SIGKILL));
    ASSERT_TRUE(target->wait().has_value());

    const pid_t successor = childWithPid(pid);
    if (successor < 0) GTEST_SKIP() << "cannot take pid " << pid << ": " << std::strerror(errno);
    // Well over ten cycles: any stop sent by pid would land in here.
    bool stopped = false;
    for (int i = 0; i < 150 && !stopped; ++i) {
        int status = 0;
        stopped = waitpid(successor, &status, WUNTRACED | WNOHANG) == successor && WIFSTOPPED(status);
        std::this_thread::sleep_for(10ms);
    }
    kill(successor, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(successor, &status, 0), successor);
    EXPECT_EQ(successor, pid);
    EXPECT_FALSE(stopped) << "the process that took pid " << pid << " was stopped";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
}

// Reaped, the process refuses the continue signal; a zombie still takes signals, but none of its threads runs.
TEST(ThreadSchedulerLinux, ExitedProcessIsForgotten) {
    for (const bool reaped : {true, false}) {
        SCOPED_TRACE(reaped ? "reaped" : "a zombie");
        auto child = busyChild(3);
        const Pid pid = child->pid();
        ThreadSchedulerEngine engine(std::make_shared<LinuxProcessControl>(), std::make_shared<LinuxResumeGuard>());
        engine.setPWMDutyCycle(pid, DutyCyclePercent::from(40));
        ASSERT_TRUE(FakeProcessControl::eventually([&] { return processState(pid) == 'T'; })) << "never cycled";
        ASSERT_TRUE(child->signal(SIGKILL));
        if (reaped) {
            ASSERT_TRUE(child->wait().has_value());
        }
        EXPECT_TRUE(FakeProcessControl::eventually([&] { return !engine.getPWMDutyCycle(pid); }));
        if (!reaped) {
            EXPECT_EQ(processState(pid), 'Z');
        }
    }
}

// However the program that duty-cycles a process ends, the process is left running.
TEST(ThreadSchedulerLinux, CycledProcessIsLeftRunningHoweverTheCyclerEnds) {
    struct Case {
        const char* mode; // how core_pwm_holder ends by itself
        int signal;       // or the signal we end it with
    };
    const Case cases[] = {
        {"wait", SIGINT}, {"wait", SIGTERM}, {"wait", SIGHUP}, {"wait", SIGKILL},
        {"segv", 0},      {"abort", 0},      {"return", 0},
    };
    std::mt19937 random(std::random_device{}());
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " " + std::to_string(c.signal));
        auto target = busyChild(0);
        ChildProcess holder({helperPath("core_pwm_holder"), std::to_string(target->pid()), "10", c.mode});
        auto ready = holder.readLine();
        ASSERT_TRUE(ready && ready->rfind("ready ", 0) == 0) << ready.value_or("<nothing>");
        const Pid watcher = std::stoi(ready->substr(6));
        EXPECT_GT(watcher, 0);

        if (c.signal != 0) {
            // It is really being stopped before we end its cycler, at a random moment of the cycle.
            EXPECT_TRUE(FakeProcessControl::eventually([&] { return processState(target->pid()) == 'T'; }));
            std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 250)(random)));
            ASSERT_TRUE(holder.signal(c.signal));
        }
        const auto status = holder.wait(60s);
        ASSERT_TRUE(status.has_value());
        if (c.signal != 0) {
            EXPECT_TRUE(WIFSIGNALED(*status));
            if (WIFSIGNALED(*status)) {
                EXPECT_EQ(WTERMSIG(*status), c.signal);
            }
        }
        expectLeftRunning(target->pid());
        // The watcher leaves too (reaped by whoever inherited it).
        EXPECT_TRUE(FakeProcessControl::eventually(
            [&] {
                const char state = processState(watcher);
                return state == '?' || state == 'Z';
            },
            10s));
    }
}

TEST(ThreadSchedulerLinux, SuspendedProcessStaysSuspendedWhenTheCyclerDies) {
    auto target = busyChild(0);
    ChildProcess holder({helperPath("core_pwm_holder"), std::to_string(target->pid()), "50", "suspend"});
    auto ready = holder.readLine();
    ASSERT_TRUE(ready && ready->rfind("ready ", 0) == 0) << ready.value_or("<nothing>");
    EXPECT_EQ(std::stoi(ready->substr(6)), 0); // nothing left to continue, so no watcher either
    ASSERT_TRUE(holder.signal(SIGKILL));
    ASSERT_TRUE(holder.wait().has_value());
    // A busy target on a busy machine may still be queued for the CPU it needs to act on the stop.
    ASSERT_TRUE(FakeProcessControl::eventually([&] { return processState(target->pid()) == 'T'; }));
    for (int i = 0; i < 30; ++i) {
        ASSERT_EQ(processState(target->pid()), 'T') << "continued after " << i * 10 << " ms";
        std::this_thread::sleep_for(10ms);
    }
}

TEST(LinuxResumeGuard, WatcherAndUsKeepNoStrayDescriptors) {
    auto target = busyChild(0);
    auto opened = LinuxProcessControl().open(target->pid());
    ASSERT_TRUE(opened.handle) << opened.refusal;
    LinuxResumeGuard guard;
    guard.watch(*opened.handle);
    const Pid watcher = guard.watcherPid();
    ASSERT_GT(watcher, 0);
    // In a session and process group of its own, so a signal to ours spares it.
    EXPECT_EQ(getsid(watcher), watcher);
    EXPECT_EQ(getpgid(watcher), watcher);

    // The watcher holds /dev/null, its socket, the alarm our periods push back, our stat (to see when we are
    // stopped) and the pidfd it was given (once it has closed the rest, just after it starts).
    std::vector<std::string> fds;
    auto watcherHoldsOnlyItsOwn = [&] {
        fds.clear();
        std::error_code error;
        fs::directory_iterator it("/proc/" + std::to_string(watcher) + "/fd", error);
        for (; !error && it != fs::directory_iterator(); it.increment(error)) {
            std::error_code linkError;
            const auto target = fs::read_symlink(it->path(), linkError);
            if (!linkError) fds.push_back(it->path().filename().string() + " " + target.string());
        }
        std::sort(fds.begin(), fds.end());
        return fds.size() == 7 && fds[0] == "0 /dev/null" && fds[1] == "1 /dev/null" && fds[2] == "2 /dev/null" &&
               fds[3].rfind("3 socket:", 0) == 0 && fds[4] == "4 anon_inode:[timerfd]" &&
               fds[5] == "5 /proc/" + std::to_string(::getpid()) + "/stat" && fds[6] == "6 anon_inode:[pidfd]";
    };
    EXPECT_TRUE(FakeProcessControl::eventually(watcherHoldsOnlyItsOwn)) << ::testing::PrintToString(fds);

    // Our ends do not leak into programs we start.
    ChildProcess lister({"/bin/ls", "-l", "/proc/self/fd/"});
    const std::string listed = lister.readAll();
    EXPECT_EQ(listed.find("socket:"), std::string::npos) << listed;
    EXPECT_EQ(listed.find("pidfd"), std::string::npos) << listed;

    guard.unwatch(target->pid());
    EXPECT_EQ(guard.watcherPid(), 0); // ended and reaped with the list empty
    EXPECT_EQ(processState(watcher), '?');
}

TEST(LinuxResumeGuard, StartTimeSurvivesAwkwardNames) {
    TempTree tree;
    fs::create_directories(tree.root());
    const fs::path odd = tree.root() / "x) y (z 1 2";
    fs::copy_file(helperPath("busy_threads"), odd);
    ChildProcess child({odd.string()});
    ASSERT_EQ(child.readLine(), "ready");

    std::ifstream file("/proc/" + std::to_string(child.pid()) + "/stat");
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    ASSERT_NE(text.find("(x) y (z 1 2)"), std::string::npos) << text;
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    for (int index = 3; index <= 22 && fields >> field; ++index) {}
    EXPECT_EQ(processStartTime(child.pid()), std::stoull(field));
    EXPECT_EQ(processStartTime(0), 0u);
    EXPECT_EQ(processStartTime(-4), 0u);
}

} // namespace
