// The closed loop and the queue it runs on, driven by a simulated process on the queue's own clock: no
// test here waits on real time.
#include "Subsystems/DutyCycleQueue.h"
#include "Subsystems/ThreadScheduler.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cmath>
#include <mutex>
#include <numeric>

using namespace corvane;
using namespace std::chrono_literals;

namespace {

constexpr std::chrono::nanoseconds kPeriod = 100ms;

// One thread that runs `rate` of the time it is continued while it wants to run, and waits the rest. One
// that only wakes to take the signals (wakeWait >= 0) runs 20 us a period after waiting that share of the
// running part for a CPU.
struct SimulatedThread {
    Pid tid;
    double rate;
    std::function<bool(int)> wants = [](int) { return true; }; // by period number
    double wakeWait = -1;
    std::function<double(int)> rateIn = nullptr; // by period number, instead of `rate`
    ProcessHandle::ThreadTimes total{};
};

// Runs the loop for `periods` on these threads; the mean share of wall time the threads that want to run (other
// than those that only take the signals) ran in each.
std::vector<double> simulate(std::int64_t percent, std::vector<SimulatedThread> threads, int periods) {
    DutyCycleLoop loop(percent, kPeriod);
    std::vector<ProcessHandle::ThreadTimes> reading;
    std::vector<double> shares;
    std::chrono::nanoseconds running = loop.next(0ns, reading);
    for (int k = 0; k < periods; ++k) {
        double share = 0;
        int working = 0;
        for (auto& t : threads) {
            t.total.tid = t.tid;
            if (!t.wants(k)) continue;
            if (t.wakeWait >= 0) {
                t.total.ranNs += 20'000;
                t.total.waitedNs += static_cast<std::int64_t>(t.wakeWait * static_cast<double>(running.count()));
                continue;
            }
            const double rate = t.rateIn ? t.rateIn(k) : t.rate;
            const double ran = rate * static_cast<double>(running.count());
            t.total.ranNs += static_cast<std::int64_t>(ran);
            t.total.waitedNs += static_cast<std::int64_t>(static_cast<double>(running.count()) - ran);
            share += 100.0 * ran / static_cast<double>(kPeriod.count());
            ++working;
        }
        shares.push_back(working > 0 ? share / working : 0.0);
        reading.clear();
        for (const auto& t : threads) reading.push_back(t.total);
        running = loop.next(running, reading);
        EXPECT_GE(running.count(), 0);
        EXPECT_LE(running, kPeriod);
    }
    return shares;
}

double mean(const std::vector<double>& values, std::size_t from) {
    return std::accumulate(values.begin() + static_cast<long>(from), values.end(), 0.0) /
           static_cast<double>(values.size() - from);
}

} // namespace

// The share over the last seconds is the request wherever the process could get it, and what it gets running
// freely where it could not: never less.
TEST(DutyCycleLoop, ShareSettlesAtTheRequestOrWhatTheMachineGives) {
    struct Case {
        std::int64_t percent;
        double rate; // of a CPU the thread gets while continued
        double expected;
    };
    const Case cases[] = {
        {50, 1.0, 50}, {50, 0.8, 50}, {25, 0.5, 25},  {90, 0.95, 90}, {5, 0.3, 5},   {1, 1.0, 1},
        {99, 1.0, 99}, {75, 0.5, 50}, {50, 0.37, 37}, {10, 0.05, 5},  {90, 0.6, 60},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.percent << " % at a rate of " << c.rate);
        const auto shares = simulate(c.percent, {{1, c.rate}, {2, c.rate}}, 60);
        EXPECT_NEAR(mean(shares, 20), c.expected, 0.5);
    }
}

// A thread that sleeps does not pull the figure down: the one that wants to run is held to the request.
TEST(DutyCycleLoop, IdleThreadsDoNotLoosenTheCap) {
    const auto shares =
        simulate(20, {{1, 0.0, [](int) { return false; }}, {2, 0.9}, {3, 0.0, [](int) { return false; }}}, 60);
    EXPECT_NEAR(mean(shares, 20), 20, 0.5);
}

// A thread woken by each continue that waits long for a CPU (a busy machine) yet runs next to nothing is no
// thread the cap holds back: beside a busy one it does not halve the figure, so the cap still holds.
TEST(DutyCycleLoop, ThreadsWokenOnlyBySignalsDoNotLoosenTheCap) {
    for (const double wait : {0.6, 0.9}) {
        SCOPED_TRACE(wait);
        const auto shares = simulate(25, {{1, 0.0, [](int) { return true; }, wait}, {2, 0.5}}, 60);
        EXPECT_NEAR(mean(shares, 20), 25, 0.5);
    }
}

// Busy half a second, idle half a second: over whole seconds the busy thread runs the request (it could run
// half the time), and the cap is out of the way where the request is more than that.
TEST(DutyCycleLoop, VaryingDemandIsHeldOverTheWindow) {
    const auto halfTime = [](int k) { return (k / 5) % 2 == 0; };
    struct Case {
        std::int64_t percent;
        double expected; // mean over whole periods, busy or not
    };
    for (const Case c : {Case{25, 25}, Case{10, 10}, Case{75, 50}}) {
        SCOPED_TRACE(c.percent);
        const auto shares = simulate(c.percent, {{1, 1.0, halfTime}}, 200);
        EXPECT_NEAR(mean(shares, 100), c.expected, 1.0);
    }
}

// On a busy machine what a thread gets swings from period to period. Where the request is above what it gets
// on the whole, a lucky period is no reason to hold it back in the next: the share stays what it gets running
// freely, as with the cap away.
TEST(DutyCycleLoop, ShareThatSwingsBelowTheRequestIsNotHeldBack) {
    struct Case {
        std::int64_t percent;
        double high, low;
        int highPeriods, lowPeriods;
    };
    const Case cases[] = {
        {75, 1.0, 0.2, 1, 1}, {75, 0.95, 0.35, 2, 2}, {90, 1.0, 0.5, 1, 3}, {60, 0.9, 0.2, 3, 3}, {75, 1.0, 0.3, 3, 3},
    };
    for (const Case& c : cases) {
        const int cycle = c.highPeriods + c.lowPeriods;
        const auto rate = [c, cycle](int k) { return k % cycle < c.highPeriods ? c.high : c.low; };
        const double uncapped = 100 * (c.high * c.highPeriods + c.low * c.lowPeriods) / cycle;
        SCOPED_TRACE(testing::Message() << c.percent << " % swinging " << c.high << "/" << c.low << " ("
                                        << c.highPeriods << "/" << c.lowPeriods << "): uncapped " << uncapped);
        SimulatedThread thread{1, 0};
        thread.rateIn = rate;
        const auto shares = simulate(c.percent, {thread}, 40 * cycle);
        EXPECT_NEAR(mean(shares, 10 * cycle), std::min<double>(c.percent, uncapped), 1.0);
    }
}

// On a busy machine a short running part may pass some working threads by while others run: each thread here
// runs whole periods and then none, in turn. The cap is on what a thread gets on the whole, so those passed by
// count as working threads that got nothing, not as idle ones left out of the figure.
TEST(DutyCycleLoop, ThreadsAShortRunningPartPassedByStillCount) {
    for (const int every : {2, 4}) {
        for (const std::int64_t percent : {5, 20}) {
            SCOPED_TRACE(testing::Message() << percent << " %, each thread running one period in " << every);
            std::vector<SimulatedThread> threads;
            for (int i = 0; i < 4; ++i) {
                SimulatedThread thread{i + 1, 0};
                thread.rateIn = [i, every](int k) { return (k + i) % every == 0 ? 1.0 : 0.0; };
                threads.push_back(thread);
            }
            const auto shares = simulate(percent, threads, 200);
            EXPECT_NEAR(mean(shares, 40), static_cast<double>(percent), 0.5);
        }
    }
}

// What a long busy spell left owed is made up in about a second once the machine frees up, and the request
// holds again within two: a deficit kept for every busy period would let it run freely for many seconds.
TEST(DutyCycleLoop, LoadThatLiftsAfterALongBusySpellIsCappedAgainWithinTwoSeconds) {
    constexpr int kLift = 100;
    for (const auto& [percent, busyRate] : {std::pair{90, 0.5}, {75, 0.4}, {25, 0.1}}) {
        SCOPED_TRACE(testing::Message() << percent << " % after " << busyRate << " of a CPU");
        SimulatedThread thread{1, 0};
        thread.rateIn = [busyRate](int k) { return k < kLift ? busyRate : 1.0; };
        const auto shares = simulate(percent, {thread}, kLift + 60);
        EXPECT_NEAR(mean(std::vector<double>(shares.begin(), shares.begin() + kLift), 20), 100 * busyRate, 0.5);
        for (std::size_t k = kLift + 15; k < shares.size(); ++k) EXPECT_NEAR(shares[k], percent, 1.0) << "period " << k;
    }
}

TEST(DutyCycleLoop, UnmeasuredProcessRunsThePercentOfThePeriod) {
    DutyCycleLoop loop(30, kPeriod);
    const std::vector<ProcessHandle::ThreadTimes> none;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(loop.next(kPeriod, none), 30ms);
}

namespace {

// A process of simulated threads on the manual queue's clock: continued, each runs `rate` of the time.
class SimulatedProcess final : public ProcessControl {
public:
    // idleMain: the main thread sleeps throughout and a second thread does the work, as in many programs.
    SimulatedProcess(DutyCycleQueue& queue, double rate, bool idleMain = false)
        : queue_(queue), rate_(rate), idleMain_(idleMain) {}

    struct Sent {
        int signal;
        std::chrono::nanoseconds at; // since the clock's start
    };
    std::vector<Sent> sent() {
        std::lock_guard g(m_);
        return sent_;
    }
    void setRate(double rate) {
        std::lock_guard g(m_);
        settle();
        rate_ = rate;
    }

    OpenedProcess open(Pid pid) override { return {std::make_shared<Handle>(*this, pid), {}}; }
    std::unique_ptr<ForegroundWait> foregroundWait() override { return nullptr; }
    bool setBackgroundPriority(Pid, bool) override { return false; }
    bool isBackgroundPriority(Pid) override { return false; }
    bool setBackgroundTaskRole(Pid) override { return false; }
    Pid ownPid() override { return 1; }

private:
    class Handle final : public ProcessHandle {
    public:
        Handle(SimulatedProcess& owner, Pid pid) : owner_(owner), pid_(pid) {}
        Pid pid() const override { return pid_; }
        bool signal(int signal) override { return owner_.signal(signal); }
        bool hasEnded() override { return false; }
        bool threadTimes(std::vector<ThreadTimes>& threads) override {
            std::lock_guard g(owner_.m_);
            owner_.settle();
            threads.clear();
            const ThreadTimes worker{pid_, static_cast<std::int64_t>(owner_.ran_),
                                     static_cast<std::int64_t>(owner_.waited_)};
            if (owner_.idleMain_) {
                threads.push_back({pid_, 0, 0});
                threads.push_back({pid_ + 1, worker.ranNs, worker.waitedNs});
            } else {
                threads.push_back(worker);
            }
            return true;
        }

    private:
        SimulatedProcess& owner_;
        Pid pid_;
    };

    std::chrono::nanoseconds now() { return queue_.now().time_since_epoch(); }
    // Under m_: brings the counters up to now.
    void settle() {
        const auto at = now();
        if (running_) {
            const double span = static_cast<double>((at - since_).count());
            ran_ += rate_ * span;
            waited_ += (1 - rate_) * span;
        }
        since_ = at;
    }
    bool signal(int signal) {
        std::lock_guard g(m_);
        if (signal == 0) return true;
        settle();
        if (signal == SIGCONT) running_ = true;
        if (signal == SIGSTOP) running_ = false;
        sent_.push_back({signal, now()});
        return true;
    }

    DutyCycleQueue& queue_;
    std::mutex m_;
    double rate_;
    const bool idleMain_;
    bool running_ = true;
    std::chrono::nanoseconds since_{0};
    double ran_ = 0, waited_ = 0;
    std::vector<Sent> sent_;
};

// The running part of each period from the signals: continue to the stop after it, or the whole period.
std::vector<double> runningParts(const std::vector<SimulatedProcess::Sent>& sent) {
    std::vector<double> parts;
    for (std::size_t i = 0; i < sent.size(); ++i) {
        if (sent[i].signal != SIGCONT) continue;
        double part = 100;
        if (i + 1 < sent.size() && sent[i + 1].signal == SIGSTOP) {
            part = std::chrono::duration<double, std::milli>(sent[i + 1].at - sent[i].at).count();
        }
        parts.push_back(part);
    }
    return parts;
}

// That of the last period that has ended (the one just begun has no stop yet).
double lastWholePart(SimulatedProcess& process) {
    const auto parts = runningParts(process.sent());
    return parts.size() < 2 ? -1 : parts[parts.size() - 2];
}

} // namespace

// The stop lands where the loop puts it within the period, never at the next period's tick, and no stop is
// sent at all where the process could not get its share even running freely.
TEST(DutyCycleEngine, StopLandsWithinThePeriodWhereTheLoopPutsIt) {
    struct Case {
        std::int64_t percent;
        double rate;
        double running; // ms per period once settled
        bool idleMain = false;
    };
    const Case cases[] = {
        {50, 1.0, 50},  {50, 0.8, 62.5},     {20, 0.5, 40},
        {50, 0.4, 100}, {25, 0.5, 50, true}, // measured on the thread that works, not the main thread
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.percent << " % at a rate of " << c.rate
                                        << (c.idleMain ? ", idle main thread" : ""));
        auto owned = DutyCycleQueue::manual();
        DutyCycleQueue& queue = *owned;
        auto process = std::make_shared<SimulatedProcess>(queue, c.rate, c.idleMain);
        ThreadSchedulerEngine engine(process, nullptr, std::move(owned));
        ASSERT_TRUE(engine.setPWMDutyCycle(42, DutyCyclePercent::from(c.percent)));
        queue.runUntil(queue.now() + 5s - 1ms); // the last period's stop, if any, included
        const auto parts = runningParts(process->sent());
        ASSERT_EQ(parts.size(), 50u);
        for (std::size_t i = 30; i < parts.size(); ++i) EXPECT_NEAR(parts[i], c.running, 1.0) << "period " << i;
        // Continues and stops alternate; at 100 ms nothing is stopped.
        const auto sent = process->sent();
        for (std::size_t i = 1; i < sent.size(); ++i) {
            if (sent[i].signal == SIGSTOP) {
                EXPECT_EQ(sent[i - 1].signal, SIGCONT);
            }
        }
        engine.stopPWMDutyCycle(42);
        EXPECT_EQ(process->sent().back().signal, SIGCONT);
        queue.runUntil(queue.now() + 1s);
        EXPECT_EQ(process->sent().back().signal, SIGCONT) << "a stop came after the cycle ended";
    }
}

// The machine gets busy, then quiet again: the running part follows within a second or so each way.
TEST(DutyCycleEngine, RunningPartFollowsTheLoadBothWays) {
    auto owned = DutyCycleQueue::manual();
    DutyCycleQueue& queue = *owned;
    auto process = std::make_shared<SimulatedProcess>(queue, 1.0);
    ThreadSchedulerEngine engine(process, nullptr, std::move(owned));
    engine.setPWMDutyCycle(42, DutyCyclePercent::from(30));
    queue.runUntil(queue.now() + 3s);
    EXPECT_NEAR(lastWholePart(*process), 30, 1.0);
    process->setRate(0.5);
    queue.runUntil(queue.now() + 3s);
    EXPECT_NEAR(lastWholePart(*process), 60, 1.5);
    process->setRate(1.0);
    queue.runUntil(queue.now() + 3s);
    EXPECT_NEAR(lastWholePart(*process), 30, 1.0);
    engine.stopPWMDutyCycle(42);
}

TEST(DutyCycleQueue, ManualClockRunsDueWorkInDeadlineOrder) {
    auto queue = DutyCycleQueue::manual();
    const auto start = queue->now();
    struct Record final : DutyCycleQueue::Work {
        DutyCycleQueue* queue = nullptr;
        std::vector<std::pair<int, std::chrono::nanoseconds>> runs;
        std::chrono::steady_clock::time_point start;
        void run(int step) override {
            runs.emplace_back(step, queue->now() - start);
            if (step == 1) queue->schedule(queue->now() + 5ms, self.lock(), 4);
        }
        std::weak_ptr<Record> self;
    };
    auto record = std::make_shared<Record>();
    record->queue = queue.get();
    record->start = start;
    record->self = record;
    queue->schedule(start + 30ms, record, 3);
    queue->schedule(start + 10ms, record, 1);
    queue->schedule(start + 10ms, record, 2); // same deadline: in the order scheduled
    queue->schedule(start + 50ms, record, 5);
    queue->runUntil(start + 40ms);
    using P = std::pair<int, std::chrono::nanoseconds>;
    EXPECT_EQ(record->runs, (std::vector<P>{{1, 10ms}, {2, 10ms}, {4, 15ms}, {3, 30ms}}));
    EXPECT_EQ(queue->now(), start + 40ms);
    queue->shutdown();
    queue->runUntil(start + 60ms);
    EXPECT_EQ(record->runs.size(), 4u) << "work ran after shutdown";
}
