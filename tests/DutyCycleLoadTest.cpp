// The duty cycle on real children of ours, on a machine we keep busy ourselves: the share the capped child
// gets, measured from its own CPU time, against an uncapped twin beside it under the same load.
#include "Platform/linux/LinuxProcessControl.h"
#include "Platform/linux/LinuxProcessHandle.h"
#include "Platform/linux/LinuxTimerThread.h"
#include "Subsystems/ThreadScheduler.h"

#include "ChildProcess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <set>
#include <unistd.h>

using namespace corvane;
using namespace corvane::testing;
using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;

std::unique_ptr<ChildProcess> busyChild(int extraThreads = 0) {
    auto child = std::make_unique<ChildProcess>(
        std::vector<std::string>{helperPath("busy_threads"), std::to_string(extraThreads)});
    EXPECT_TRUE(child->started());
    EXPECT_EQ(child->readLine(), "ready");
    return child;
}

// CPU the process has consumed, in ns: the first field of each thread's schedstat.
double consumedNs(Pid pid) {
    double total = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
        if (FILE* file = std::fopen((entry.path() / "schedstat").c_str(), "r")) {
            unsigned long long ran = 0;
            if (std::fscanf(file, "%llu", &ran) == 1) total += static_cast<double>(ran);
            std::fclose(file);
        }
    }
    return total;
}

} // namespace

// With every CPU busy: where the twin gets more than asked the capped child gets what was asked, and where
// it gets less the cap is out of the way. Tolerances are wide: the load of other programs on the machine
// moves both children alike, and the figures compare them with each other, not with the clock. The stop
// moved to the next period's start (the process then runs unhindered) shows as the first check failing.
TEST(DutyCycleUnderLoad, CappedChildGetsTheRequestOrWhatItsTwinGets) {
    const long cpus = std::max(1L, sysconf(_SC_NPROCESSORS_ONLN));
    std::vector<std::unique_ptr<ChildProcess>> load;
    for (long i = 0; i < cpus; ++i) load.push_back(busyChild());
    auto capped = busyChild();
    auto twin = busyChild();

    ThreadSchedulerEngine engine(std::make_shared<LinuxProcessControl>(), nullptr,
                                 std::make_unique<DutyCycleQueue>(std::make_shared<LinuxTimerThread>()));
    for (std::int64_t percent : {5, 20, 50}) {
        SCOPED_TRACE(::testing::Message() << percent << " %");
        ASSERT_TRUE(engine.setPWMDutyCycle(capped->pid(), DutyCyclePercent::from(percent)));
        std::this_thread::sleep_for(1500ms); // the loop settles within a second
        const double cappedBefore = consumedNs(capped->pid()), twinBefore = consumedNs(twin->pid());
        const auto from = Clock::now();
        std::this_thread::sleep_for(2s);
        const double wall = static_cast<double>(std::chrono::nanoseconds(Clock::now() - from).count());
        const double share = 100 * (consumedNs(capped->pid()) - cappedBefore) / wall;
        const double uncapped = 100 * (consumedNs(twin->pid()) - twinBefore) / wall;
        const double expected = std::min(static_cast<double>(percent), uncapped);
        std::printf("asked %lld %%: got %.1f %%, the uncapped twin %.1f %%\n", static_cast<long long>(percent), share,
                    uncapped);
        EXPECT_LE(share, percent + 4.0) << "more than asked: the stops came short or late";
        EXPECT_GE(share, 0.75 * expected - 2.0) << "less than it could get: twin " << uncapped << " %";
    }
    engine.stopPWMDutyCycle(capped->pid());
    EXPECT_NE(processState(capped->pid()), 'T');
}

// One read per thread: every thread of the process is listed, each with its own counters, and a handle on an
// ended process lists nothing.
TEST(DutyCycleUnderLoad, ThreadTimesListEveryThreadOfTheProcess) {
    auto child = busyChild(3);
    auto opened = openLinuxProcess(child->pid());
    ASSERT_TRUE(opened.handle);
    std::vector<ProcessHandle::ThreadTimes> first, second;
    ASSERT_TRUE(opened.handle->threadTimes(first));
    std::set<Pid> listed, tasks;
    for (const auto& t : first) listed.insert(t.tid);
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(child->pid()) + "/task")) {
        tasks.insert(std::stoi(entry.path().filename().string()));
    }
    EXPECT_EQ(listed, tasks);
    EXPECT_GE(first.size(), 4u);
    std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(opened.handle->threadTimes(second));
    ASSERT_EQ(second.size(), first.size());
    double before = 0, after = 0;
    for (std::size_t i = 0; i < first.size(); ++i) {
        EXPECT_EQ(second[i].tid, first[i].tid);
        EXPECT_GE(second[i].ranNs, first[i].ranNs);
        before += static_cast<double>(first[i].ranNs);
        after += static_cast<double>(second[i].ranNs);
    }
    EXPECT_GT(after, before) << "four spinning threads ran nothing";

    kill(child->pid(), SIGKILL);
    int status = 0;
    waitpid(child->pid(), &status, 0);
    for (int i = 0; i < 11; ++i) opened.handle->threadTimes(second); // past the next listing
    EXPECT_TRUE(second.empty());
}
