// The pwm command as users run it: the built executable capping a child of ours in the foreground.
#include "ChildProcess.h"
#include "fakes/FakeProcessControl.h"
#include "fakes/ReachableCopy.h"
#include "fakes/TempTree.h"

#include <gtest/gtest.h>

#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>

using namespace corvane;
using namespace corvane::testing;
using namespace std::chrono_literals;

namespace {

std::unique_ptr<ChildProcess> busyTarget(int extraThreads) {
    auto child = std::make_unique<ChildProcess>(
        std::vector<std::string>{helperPath("busy_threads"), std::to_string(extraThreads)});
    EXPECT_EQ(child->readLine(), "ready");
    return child;
}

std::string cappedLine(Pid pid, int percent) {
    return "Capped PID " + std::to_string(pid) + " to " + std::to_string(percent) + "% PWM duty-cycle.";
}

// Not stopped now, nor again over a while: nothing is left cycling it.
void expectLeftRunning(Pid pid) {
    EXPECT_TRUE(FakeProcessControl::eventually([&] { return processState(pid) != 'T'; }, 10s)) << "still stopped";
    for (int i = 0; i < 40; ++i) {
        ASSERT_NE(processState(pid), 'T') << "stopped again after " << i * 10 << " ms";
        std::this_thread::sleep_for(10ms);
    }
}

bool exitedCleanly(const std::optional<int>& status) {
    return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
}

// Share of wall time each thread of pid ran over `window`.
double sharePerThread(Pid pid, int threads, std::chrono::milliseconds window) {
    const long long before = processCpuTicks(pid);
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(window);
    const long long ticks = processCpuTicks(pid) - before;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return static_cast<double>(ticks) / (wall * static_cast<double>(sysconf(_SC_CLK_TCK)) * threads);
}

TEST(PwmForeground, CapsUntilAskedToStopThenLeavesTheTargetRunning) {
    struct Case {
        int signal;
        int extraThreads;
        int percent;
    };
    // Percents a busy machine can still give a child, so the cap has something to hold back: where the child
    // could not get the percent even uncapped, the cap stays out of the way.
    const Case cases[] = {{SIGINT, 0, 15}, {SIGINT, 3, 15}, {SIGTERM, 0, 30}, {SIGHUP, 0, 10}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(strsignal(c.signal)) + ", threads " + std::to_string(c.extraThreads + 1));
        auto target = busyTarget(c.extraThreads);
        ChildProcess tool({CORVANE_EXECUTABLE, "pwm", std::to_string(target->pid()), std::to_string(c.percent)});
        ASSERT_EQ(tool.readLine(), cappedLine(target->pid(), c.percent));

        // Still capping after it printed, and near the share asked for (loose: the machine may be busy).
        const double share = sharePerThread(target->pid(), c.extraThreads + 1, 3s);
        EXPECT_GT(share, c.percent / 100.0 * 0.4);
        EXPECT_LT(share, c.percent / 100.0 + 0.2);
        EXPECT_FALSE(tool.wait(0ms).has_value()) << "left the foreground";

        ASSERT_TRUE(tool.signal(c.signal));
        EXPECT_TRUE(exitedCleanly(tool.wait(10s)));
        EXPECT_EQ(tool.readAll(2s), "");
        expectLeftRunning(target->pid());
    }
}

// Started with SIGINT ignored (nohup, a background job of a script): it keeps capping through one.
TEST(PwmForeground, ASignalIgnoredAtStartStaysIgnored) {
    auto target = busyTarget(0);
    ChildProcess tool(
        {"/bin/sh", "-c", "trap '' INT; exec \"$0\" pwm \"$1\" 10", CORVANE_EXECUTABLE, std::to_string(target->pid())});
    ASSERT_EQ(tool.readLine(), cappedLine(target->pid(), 10));
    ASSERT_TRUE(tool.signal(SIGINT));
    EXPECT_FALSE(tool.wait(300ms).has_value());
    EXPECT_TRUE(FakeProcessControl::eventually([&] { return processState(target->pid()) == 'T'; }));
    ASSERT_TRUE(tool.signal(SIGTERM));
    EXPECT_TRUE(exitedCleanly(tool.wait(10s)));
    expectLeftRunning(target->pid());
}

TEST(PwmForeground, EndsWhenTheTargetEnds) {
    auto target = busyTarget(0);
    ChildProcess tool({CORVANE_EXECUTABLE, "pwm", std::to_string(target->pid()), "40"});
    ASSERT_EQ(tool.readLine(), cappedLine(target->pid(), 40));
    ASSERT_TRUE(target->signal(SIGKILL));
    // Not reaped yet: ended all the same.
    EXPECT_TRUE(exitedCleanly(tool.wait(10s)));
    EXPECT_TRUE(target->wait(10s).has_value());
}

// One pwm at a time caps a process: a later one ends the cap in force, whether it caps anew or uncaps.
TEST(PwmForeground, ALaterPwmEndsTheCapInForce) {
    auto target = busyTarget(0);
    const std::string pid = std::to_string(target->pid());
    ChildProcess first({CORVANE_EXECUTABLE, "pwm", pid, "20"});
    ASSERT_EQ(first.readLine(), cappedLine(target->pid(), 20));

    ChildProcess second({CORVANE_EXECUTABLE, "pwm", pid, "10"});
    ASSERT_EQ(second.readLine(), cappedLine(target->pid(), 10));
    EXPECT_TRUE(exitedCleanly(first.wait(10s)));
    EXPECT_FALSE(second.wait(0ms).has_value()) << "the newer cap ended too";
    EXPECT_TRUE(FakeProcessControl::eventually([&] { return processState(target->pid()) == 'T'; }));

    const auto uncapped = runChild({CORVANE_EXECUTABLE, "pwm", pid, "0"});
    EXPECT_EQ(uncapped.output, "PID " + pid + " runs uncapped: a duty cycle needs a percent from 1 to 99.\n");
    EXPECT_TRUE(exitedCleanly(second.wait(10s)));
    expectLeftRunning(target->pid());
}

// A terminal or a service manager ends a whole process group at once; the guard is not in it.
TEST(PwmForeground, SigkillToTheWholeGroupLeavesTheTargetRunning) {
    for (int trial = 0; trial < 5; ++trial) {
        SCOPED_TRACE(trial);
        auto target = busyTarget(0);
        // setsid execs in place: the tool leads a new session and process group of its own, the target stays out.
        ChildProcess tool({"/usr/bin/setsid", CORVANE_EXECUTABLE, "pwm", std::to_string(target->pid()), "10"});
        ASSERT_EQ(tool.readLine(), cappedLine(target->pid(), 10));
        ASSERT_EQ(getpgid(tool.pid()), tool.pid());
        ASSERT_NE(getpgid(target->pid()), tool.pid());
        EXPECT_TRUE(FakeProcessControl::eventually([&] { return processState(target->pid()) == 'T'; }));
        std::this_thread::sleep_for(std::chrono::milliseconds(37 * trial));
        ASSERT_EQ(kill(-tool.pid(), SIGKILL), 0);
        const auto status = tool.wait(10s);
        ASSERT_TRUE(status.has_value());
        EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL);
        expectLeftRunning(target->pid());
    }
}

} // namespace

namespace {

// The tool in a process group of its own within our session, as a shell's job is: a stop request then stops
// it (an orphaned group would discard the request).
std::unique_ptr<ChildProcess> pwmJob(Pid target, int percent) {
    return std::make_unique<ChildProcess>(std::vector<std::string>{
        "/usr/bin/python3", "-c", "import os, sys; os.setpgid(0, 0); os.execv(sys.argv[1], sys.argv[1:])",
        CORVANE_EXECUTABLE, "pwm", std::to_string(target), std::to_string(percent)});
}

// While the tool is stopped the target runs the whole time; once continued it is capped again, and it ends
// with the target running. At 10 % the target spends nine tenths of each period stopped, so a stop that
// left it as it was would almost always catch it stopped.
void stopAndContinueThePwmJob(int stop) {
    auto target = busyTarget(0);
    const Pid pid = target->pid();
    auto tool = pwmJob(pid, 10);
    ASSERT_EQ(tool->readLine(), cappedLine(pid, 10));
    ASSERT_TRUE(FakeProcessControl::eventually([&] { return processState(pid) == 'T'; })) << "never capped";

    ASSERT_TRUE(tool->signal(stop));
    ASSERT_TRUE(FakeProcessControl::eventually([&] { return processState(tool->pid()) == 'T'; })) << "not stopped";
    if (stop == SIGTSTP) {
        // Continued before we stopped.
        EXPECT_NE(processState(pid), 'T') << "stopped with us";
    } else {
        // Nothing of ours runs to continue it but the guard, which looks once our periods stop coming.
        EXPECT_TRUE(FakeProcessControl::eventually([&] { return processState(pid) != 'T'; }, 5s)) << "left stopped";
    }
    for (int i = 0; i < 50; ++i) {
        ASSERT_NE(processState(pid), 'T') << "stopped while we were, after " << i * 10 << " ms";
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(processState(tool->pid()), 'T');

    ASSERT_TRUE(tool->signal(SIGCONT));
    EXPECT_TRUE(FakeProcessControl::eventually([&] { return processState(pid) == 'T'; }, 5s)) << "not capped again";
    ASSERT_TRUE(tool->signal(SIGINT));
    EXPECT_TRUE(exitedCleanly(tool->wait(10s)));
    expectLeftRunning(pid);
}

} // namespace

TEST(PwmForeground, CtrlZContinuesTheTargetBeforeStoppingAndCapsAgainAfterSigcont) {
    stopAndContinueThePwmJob(SIGTSTP);
}

TEST(PwmForeground, WhileSigstopHoldsUsTheGuardKeepsTheTargetRunning) { stopAndContinueThePwmJob(SIGSTOP); }

namespace {

namespace fs = std::filesystem;

// Empty for a file that cannot be read: a /proc entry of a process that ends while we read it fails with ESRCH,
// which a stream iterator would throw.
std::string fileText(const fs::path& path) {
    std::ifstream file(path);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// pid's cgroup in the v2 hierarchy ("0::<path>" of /proc/<pid>/cgroup), empty when it has none.
std::string unifiedCgroup(Pid pid) {
    std::istringstream lines(fileText("/proc/" + std::to_string(pid) + "/cgroup"));
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("0::", 0) == 0) return line.substr(3);
    }
    return {};
}

// A cgroup v2 tree of the test's own below its cgroup, on the mount the mount table names (a cgroup v1 host may
// have one beside its v1 hierarchies). Removed at the end, with the cgroups made in it.
class CgroupTree {
public:
    CgroupTree() {
        std::istringstream table(fileText("/proc/self/mountinfo"));
        std::string mount;
        for (std::string line; std::getline(table, line);) {
            std::istringstream fields(line);
            std::vector<std::string> field{std::istream_iterator<std::string>(fields), {}};
            const auto dash = std::find(field.begin(), field.end(), "-");
            if (dash != field.end() && dash + 1 != field.end() && dash[1] == "cgroup2" && field.size() > 4 &&
                field[3] == "/") {
                mount = field[4];
                break;
            }
        }
        const std::string ours = unifiedCgroup(getpid());
        if (mount.empty() || ours.empty()) {
            why_ = "no cgroup v2 hierarchy is mounted here";
            return;
        }
        const fs::path root = fs::path(mount + ours) / ("corvane-test-" + std::to_string(getpid()));
        if (mkdir(root.c_str(), 0755) != 0) {
            why_ = root.string() + ": " + std::strerror(errno) + " (making cgroups needs root or a delegated subtree)";
            return;
        }
        root_ = root;
    }
    ~CgroupTree() {
        if (root_.empty()) return;
        std::error_code ignored;
        for (const auto& entry : fs::directory_iterator(root_, ignored)) {
            if (entry.is_directory()) rmdir(entry.path().c_str());
        }
        EXPECT_EQ(rmdir(root_.c_str()), 0) << root_ << ": " << std::strerror(errno);
    }
    CgroupTree(const CgroupTree&) = delete;
    CgroupTree& operator=(const CgroupTree&) = delete;

    const fs::path& root() const { return root_; }
    const std::string& why() const { return why_; }
    fs::path make(const std::string& name) const {
        const fs::path folder = root_ / name;
        EXPECT_EQ(mkdir(folder.c_str(), 0755), 0) << folder << ": " << std::strerror(errno);
        return folder;
    }

private:
    fs::path root_;
    std::string why_;
};

// What a service manager's or the out-of-memory killer's kill of a cgroup does: every process in it at once, with
// cgroup.kill where the kernel has it, else SIGKILL to each process the cgroup lists (all of them ours).
void killCgroup(const fs::path& folder) {
    if (std::ofstream kill(folder / "cgroup.kill"); kill) {
        kill << "1";
        kill.close();
        if (kill) return;
    }
    std::istringstream pids(fileText(folder / "cgroup.procs"));
    for (Pid pid = 0; pids >> pid;) ::kill(pid, SIGKILL);
}

// The tool's guard: its child named corvane-guard; 0 when there is none.
Pid guardOf(Pid tool) {
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator("/proc", ignored)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string stat = fileText(entry.path() / "stat");
        const auto open = stat.find('(');
        const auto close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        std::istringstream rest(stat.substr(close + 2));
        char state = 0;
        Pid parent = 0;
        rest >> state >> parent;
        if (parent == tool && stat.substr(open + 1, close - open - 1) == "corvane-guard") {
            return static_cast<Pid>(std::stoi(name));
        }
    }
    return 0;
}

// Orphans of our children (the guard, once the tool is killed) come back to us, so that we reap them.
class Subreaper {
public:
    Subreaper() { prctl(PR_SET_CHILD_SUBREAPER, 1); }
    ~Subreaper() { prctl(PR_SET_CHILD_SUBREAPER, 0); }
    Subreaper(const Subreaper&) = delete;
    Subreaper& operator=(const Subreaper&) = delete;
};

} // namespace

// A kill of the tool's cgroup takes every process in it at the same moment: the guard is not among them.
TEST(PwmForeground, AKillOfItsCgroupLeavesTheTargetRunning) {
    CgroupTree tree;
    if (tree.root().empty()) GTEST_SKIP() << tree.why();
    const Subreaper reaper;
    for (int trial = 0; trial < 5; ++trial) {
        SCOPED_TRACE(trial);
        auto target = busyTarget(0);
        const fs::path cgroup = tree.make("tool-" + std::to_string(trial));
        // The shell moves itself into the cgroup and then becomes the tool; the target stays out of it.
        ChildProcess tool({"/bin/sh", "-c", "echo $$ > \"$0/cgroup.procs\" && exec \"$1\" pwm \"$2\" 10",
                           cgroup.string(), CORVANE_EXECUTABLE, std::to_string(target->pid())});
        ASSERT_EQ(tool.readLine(), cappedLine(target->pid(), 10));
        const std::string inside = "/" + tree.root().filename().string() + "/" + cgroup.filename().string();
        ASSERT_TRUE(unifiedCgroup(tool.pid()).ends_with(inside)) << unifiedCgroup(tool.pid());
        const Pid guard = guardOf(tool.pid());
        ASSERT_GT(guard, 0) << "no guard";
        EXPECT_NE(unifiedCgroup(guard), unifiedCgroup(tool.pid())) << "the guard shares the tool's cgroup";
        EXPECT_TRUE(FakeProcessControl::eventually([&] { return processState(target->pid()) == 'T'; }));
        std::this_thread::sleep_for(std::chrono::milliseconds(37 * trial));

        killCgroup(cgroup);
        const auto status = tool.wait(10s);
        ASSERT_TRUE(status.has_value());
        EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL);
        expectLeftRunning(target->pid());
        // Its work done, the guard ends and is ours to reap.
        int guardStatus = 0;
        EXPECT_TRUE(
            FakeProcessControl::eventually([&] { return waitpid(guard, &guardStatus, WNOHANG) == guard; }, 10s));
    }
}

// While the tool's periods keep coming the guard has nothing to look at: it sleeps, rather than waking each
// period to read the tool's state (about twenty wakes in two seconds). A late period may wake it once or twice.
TEST(PwmForeground, TheGuardSleepsWhileTheToolCycles) {
    auto target = busyTarget(0);
    ChildProcess tool({CORVANE_EXECUTABLE, "pwm", std::to_string(target->pid()), "10"});
    ASSERT_EQ(tool.readLine(), cappedLine(target->pid(), 10));
    ASSERT_TRUE(FakeProcessControl::eventually([&] { return processState(target->pid()) == 'T'; })) << "never capped";
    const Pid guard = guardOf(tool.pid());
    ASSERT_GT(guard, 0) << "no guard";
    const fs::path schedstat = "/proc/" + std::to_string(guard) + "/schedstat";
    // The third field: how many times it has been given a CPU.
    auto runs = [&] {
        std::istringstream fields(fileText(schedstat));
        unsigned long long ran = 0, waited = 0, slices = 0;
        fields >> ran >> waited >> slices;
        return slices;
    };
    std::this_thread::sleep_for(300ms); // it settles once the first periods have come
    const auto before = runs();
    std::this_thread::sleep_for(2s);
    const auto woken = runs() - before;
    EXPECT_LE(woken, 4u) << "the guard woke " << woken << " times in 2 s while the tool cycled";
    ASSERT_TRUE(tool.signal(SIGINT));
    EXPECT_TRUE(exitedCleanly(tool.wait(10s)));
    expectLeftRunning(target->pid());
}

// An ordinary user in a cgroup of root's, with no service manager to ask: the guard stays beside the tool, which
// says so once, and every other way of ending still leaves the target running.
TEST(PwmForeground, WhereTheGuardMustShareTheToolsCgroupTheToolSaysSo) {
    CgroupTree tree;
    if (tree.root().empty()) GTEST_SKIP() << tree.why();
    if (geteuid() != 0) GTEST_SKIP() << "runs the tool as another user: needs root";
    const ReachableCopy corvane(CORVANE_EXECUTABLE);
    const ReachableCopy busy(helperPath("busy_threads"));
    ASSERT_FALSE(corvane.path().empty() || busy.path().empty());
    const std::string nobody = "65534";
    ChildProcess target({helperPath("as_user"), nobody, busy.path(), "0"});
    ASSERT_EQ(target.readLine(), "ready");
    const fs::path cgroup = tree.make("tool");
    const TempTree errors;
    const fs::path said = errors.root() / "stderr";
    ChildProcess tool({"/bin/sh", "-c", "echo $$ > \"$0/cgroup.procs\" && exec \"$@\" 2>\"$SAID\"", cgroup.string(),
                       helperPath("as_user"), nobody, corvane.path(), "pwm", std::to_string(target.pid()), "10"},
                      {{"SAID", said.string()}, {"DBUS_SESSION_BUS_ADDRESS", ""}, {"XDG_RUNTIME_DIR", ""}});
    ASSERT_EQ(tool.readLine(), cappedLine(target.pid(), 10));
    const Pid guard = guardOf(tool.pid());
    ASSERT_GT(guard, 0) << "no guard";
    EXPECT_EQ(unifiedCgroup(guard), unifiedCgroup(tool.pid()));
    EXPECT_EQ(fileText(said), "[Corvane] The guard that continues capped processes if Corvane is killed shares "
                              "Corvane's cgroup (no user service manager on the session bus, and no cgroup can be made "
                              "beside ours: " +
                                  (tree.root() / ("corvane-guard-" + std::to_string(guard))).string() +
                                  ": Permission denied): a kill of that cgroup ends both and can leave a capped "
                                  "process stopped until `kill -CONT <pid>`.\n");
    ASSERT_TRUE(tool.signal(SIGINT));
    EXPECT_TRUE(exitedCleanly(tool.wait(10s)));
    expectLeftRunning(target.pid());
}

namespace {

// The mount point of the named cgroup v1 hierarchy systemd keeps on a hybrid host ("name=systemd"); empty when none.
std::string systemdV1Mount() {
    std::istringstream table(fileText("/proc/self/mountinfo"));
    for (std::string line; std::getline(table, line);) {
        std::istringstream fields(line);
        std::vector<std::string> field{std::istream_iterator<std::string>(fields), {}};
        const auto dash = std::find(field.begin(), field.end(), "-");
        if (dash == field.end() || field.end() - dash < 4 || dash[1] != "cgroup") continue;
        if (("," + dash[3] + ",").find(",name=systemd,") != std::string::npos) return field[4];
    }
    return {};
}

// A private session bus and a real systemd user manager on it, each in a cgroup of the test's (on a hybrid host in
// the named v1 hierarchy too). On a host not booted with systemd the manager is shown a booted one in a mount
// namespace of its own. Ended with SIGTERM, its cgroups removed.
class UserServiceManager {
public:
    static constexpr const char* kSystemd = "/lib/systemd/systemd";

    explicit UserServiceManager(const CgroupTree& tree) : cgroup_(tree.make("manager")) {
        if (const std::string v1 = systemdV1Mount(); !v1.empty()) {
            v1Cgroup_ = fs::path(v1) / tree.root().filename();
            EXPECT_EQ(mkdir(v1Cgroup_.c_str(), 0755), 0) << v1Cgroup_ << ": " << std::strerror(errno);
        }
        EXPECT_EQ(chmod(runtime_.root().c_str(), 0700), 0);
        session_ = {{"XDG_RUNTIME_DIR", runtime_.root().string()},
                    {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (runtime_.root() / "bus").string()}};
        const std::string join =
            "echo $$ > '" + (cgroup_ / "cgroup.procs").string() + "' && " +
            (v1Cgroup_.empty() ? std::string() : "echo $$ > '" + (v1Cgroup_ / "cgroup.procs").string() + "' && ");
        bus_ = std::make_unique<ChildProcess>(
            std::vector<std::string>{
                "/bin/sh", "-c",
                join + "exec dbus-daemon --session --nofork --nopidfile --address=\"$0\" --print-address=1",
                session_.at("DBUS_SESSION_BUS_ADDRESS")},
            session_);
        if (!bus_->readLine()) return;
        manager_ = std::make_unique<ChildProcess>(
            std::vector<std::string>{"/bin/sh", "-c",
                                     join + "exec unshare --mount sh -c 'mkdir -p /run/systemd && mount -t tmpfs tmpfs "
                                            "/run/systemd && mkdir /run/systemd/system && exec \"$0\" --user' \"$0\"",
                                     kSystemd},
            session_);
        up_ = FakeProcessControl::eventually(
            [&] {
                return runChild({"/usr/bin/busctl", "--user", "status", "org.freedesktop.systemd1"}, session_)
                           .exitStatus == 0;
            },
            20s);
    }
    ~UserServiceManager() {
        if (manager_) {
            manager_->signal(SIGTERM);
            EXPECT_TRUE(manager_->wait(20s).has_value()) << "the manager did not end";
            manager_.reset();
        }
        if (bus_) bus_->signal(SIGTERM);
        bus_.reset();
        for (const fs::path& top : {cgroup_, v1Cgroup_}) {
            if (top.empty()) continue;
            std::vector<fs::path> folders;
            std::error_code ignored;
            for (const auto& entry : fs::recursive_directory_iterator(top, ignored)) {
                if (entry.is_directory()) folders.push_back(entry.path());
            }
            for (auto it = folders.rbegin(); it != folders.rend(); ++it) rmdir(it->c_str());
        }
        if (!v1Cgroup_.empty()) {
            EXPECT_EQ(rmdir(v1Cgroup_.c_str()), 0) << v1Cgroup_ << ": " << std::strerror(errno);
        }
    }
    UserServiceManager(const UserServiceManager&) = delete;
    UserServiceManager& operator=(const UserServiceManager&) = delete;

    bool up() const { return up_; }
    const std::map<std::string, std::string>& session() const { return session_; }
    const fs::path& cgroup() const { return cgroup_; }

private:
    fs::path cgroup_;
    fs::path v1Cgroup_;
    TempTree runtime_;
    std::map<std::string, std::string> session_;
    std::unique_ptr<ChildProcess> bus_;
    std::unique_ptr<ChildProcess> manager_;
    bool up_ = false;
};

} // namespace

// With the user's service manager on the session bus, the guard goes into a scope of its own there, so a kill of
// the tool's cgroup spares it: one the test made (cgroup.kill, as the out-of-memory killer does), and the scope
// systemd-run gave the tool (`systemctl --user kill`).
TEST(PwmForegroundServiceManager, AKillOfItsCgroupSparesTheGuardInItsScope) {
    if (geteuid() != 0 || access(UserServiceManager::kSystemd, X_OK) != 0 ||
        access("/usr/bin/dbus-daemon", X_OK) != 0 || access("/usr/bin/systemd-run", X_OK) != 0) {
        GTEST_SKIP() << "needs root, systemd (with systemd-run) and dbus-daemon";
    }
    CgroupTree tree;
    if (tree.root().empty()) GTEST_SKIP() << tree.why();
    const UserServiceManager manager(tree);
    ASSERT_TRUE(manager.up()) << "the user service manager did not come up";
    const Subreaper reaper;
    for (const bool bySystemctl : {false, true}) {
        SCOPED_TRACE(bySystemctl ? "systemctl --user kill of the tool's scope" : "cgroup.kill of the tool's cgroup");
        auto target = busyTarget(0);
        const std::string pid = std::to_string(target->pid());
        const std::string unit = "corvane-test-tool-" + std::to_string(getpid()) + ".scope";
        const fs::path cgroup = bySystemctl ? fs::path() : tree.make("tool");
        // systemd-run execs the tool in place once its scope holds it.
        ChildProcess tool(bySystemctl
                              ? std::vector<std::string>{"/usr/bin/systemd-run", "--user", "--scope", "--quiet",
                                                         "--unit=" + unit, CORVANE_EXECUTABLE, "pwm", pid, "10"}
                              : std::vector<std::string>{"/bin/sh", "-c",
                                                         "echo $$ > \"$0/cgroup.procs\" && exec \"$1\" pwm \"$2\" 10",
                                                         cgroup.string(), CORVANE_EXECUTABLE, pid},
                          manager.session());
        ASSERT_EQ(tool.readLine(), cappedLine(target->pid(), 10));
        if (bySystemctl) {
            EXPECT_TRUE(unifiedCgroup(tool.pid()).ends_with("/" + unit)) << unifiedCgroup(tool.pid());
        }
        const Pid guard = guardOf(tool.pid());
        ASSERT_GT(guard, 0) << "no guard";
        EXPECT_TRUE(unifiedCgroup(guard).ends_with("/corvane-guard-" + std::to_string(guard) + ".scope"))
            << unifiedCgroup(guard);
        EXPECT_NE(unifiedCgroup(guard).find(manager.cgroup().filename().string() + "/"), std::string::npos)
            << "not under the manager";
        EXPECT_TRUE(FakeProcessControl::eventually([&] { return processState(target->pid()) == 'T'; }));

        if (bySystemctl) {
            EXPECT_EQ(
                runChild({"/usr/bin/systemctl", "--user", "kill", "--signal=KILL", unit}, manager.session()).exitStatus,
                0);
        } else {
            killCgroup(cgroup);
        }
        const auto status = tool.wait(10s);
        ASSERT_TRUE(status.has_value());
        EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL);
        expectLeftRunning(target->pid());
        int guardStatus = 0;
        EXPECT_TRUE(
            FakeProcessControl::eventually([&] { return waitpid(guard, &guardStatus, WNOHANG) == guard; }, 10s));
    }
}
