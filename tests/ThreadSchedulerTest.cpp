/*
 * Runs ThreadSchedulerEngine against a fake process control, which records the signals sent, and a
 * fake resume guard, and checks what reaches a pid, in what order, and what the engine remembers
 * afterwards. A test makes calls on the engine, whose own ticks then signal in the background, so
 * tests poll with eventually for what should happen and sleep past a period to show that nothing
 * more does. The guard and getPWMDutyCycle have to agree: while a cycle runs, the guard counts its
 * pid once, and once it ends, not at all. Several tables build new fakes and a new engine for each
 * case.
 */
#include "Subsystems/ThreadScheduler.h"

#include "fakes/FakeProcessControl.h"

#include <gtest/gtest.h>

#include <limits>

#include <atomic>
#include <csignal>
#include <functional>

using namespace corvane;
using corvane::testing::FakeProcessControl;
using corvane::testing::FakeResumeGuard;
using namespace std::chrono_literals;

namespace {

constexpr Pid kTarget = 4242;

// The fixture shares control and guard with the engine, so a test can still read what was sent
// after engine.reset(). Members are initialised in the order they are declared, so both fakes have
// to stay above engine, whose constructor takes them.
class ThreadSchedulerTest : public ::testing::Test {
protected:
    std::shared_ptr<FakeProcessControl> control = std::make_shared<FakeProcessControl>();
    std::shared_ptr<FakeResumeGuard> guard = std::make_shared<FakeResumeGuard>();
    std::unique_ptr<ThreadSchedulerEngine> engine = std::make_unique<ThreadSchedulerEngine>(control, guard);

    // Tests pass an earlier control->signalCount() as from, so that signals sent before that
    // moment are left out.
    std::size_t count(Pid pid, int signal, std::size_t from = 0) const {
        auto sent = control->sentTo(pid, from);
        return static_cast<std::size_t>(std::count(sent.begin(), sent.end(), signal));
    }
    // Waits for the cycle to be in its running part (a continue with no stop after it yet).
    bool runningPart(Pid pid) const {
        // A cycle opens with a continue, so a last signal of SIGCONT is not enough: a stop must
        // have been seen too. The wait ends at a record such as CONT, STOP, CONT, when the cycle
        // has gone round once and its next stop is still due.
        return FakeProcessControl::eventually([&] {
            auto sent = control->sentTo(pid);
            return !sent.empty() && sent.back() == SIGCONT && count(pid, SIGSTOP) > 0;
        });
    }
};

TEST_F(ThreadSchedulerTest, CycleAlternatesContinueAndStop) {
    engine->setPWMDutyCycle(kTarget, DutyCyclePercent::from(20));
    EXPECT_EQ(engine->getPWMDutyCycle(kTarget), 20);
    EXPECT_EQ(guard->count(kTarget), 1u);
    // With strict alternation, three stops mean at least CONT, STOP, CONT, STOP, CONT, STOP, so
    // the pattern has repeated before it is checked.
    ASSERT_TRUE(FakeProcessControl::eventually([&] { return count(kTarget, SIGSTOP) >= 3; }));
    // Strictly alternating, starting with a continue: never two stops in a row.
    auto sent = control->sentTo(kTarget);
    // This has to end the test, not just note a failure, because front() on an empty vector is
    // undefined. The ticks go on meanwhile, but sent is the record as it was when taken.
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.front(), SIGCONT);
    for (std::size_t i = 1; i < sent.size(); ++i) EXPECT_NE(sent[i], sent[i - 1]) << "at " << i;
    // Every tick signals through the one handle opened when the cycle began, never by the pid again.
    EXPECT_EQ(control->opens(), 1);
    engine->stopPWMDutyCycle(kTarget);
}

// The process ends and its pid goes to another: whatever happens next, the newcomer gets nothing from us.
TEST_F(ThreadSchedulerTest, AProcessThatInheritsThePidIsNeverSignalled) {
    struct Case {
        const char* name;
        std::function<void(ThreadSchedulerEngine&)> before; // while the first process lives
        std::function<void(ThreadSchedulerEngine&)> after;  // once the pid names the newcomer
    };
    const auto cycle = [](ThreadSchedulerEngine& e) { e.setPWMDutyCycle(kTarget, DutyCyclePercent::from(50)); };
    // Two cases do nothing in after: there the engine must notice the end by itself, in a tick or
    // as it is destroyed. The loop destroys it for the case with that name, since after gets a
    // reference and cannot reset the pointer.
    const Case cases[] = {
        {"the cycle's own tick finds the end", cycle, [](ThreadSchedulerEngine&) {}},
        {"the cycle is stopped", cycle, [](ThreadSchedulerEngine& e) { e.stopPWMDutyCycle(kTarget); }},
        {"the engine ends", cycle, [](ThreadSchedulerEngine&) {}},
        {"a suspended process is resumed", [](ThreadSchedulerEngine& e) { ASSERT_TRUE(e.suspendProcess(kTarget)); },
         [](ThreadSchedulerEngine& e) {
             // The resume fails because the suspended process is gone, and the mark goes with it.
             // A resume that fails while the same process lives keeps its mark, as
             // SignalOutcomesDecideSuspendAndResume checks.
             EXPECT_FALSE(e.resumeProcess(kTarget));
             EXPECT_FALSE(e.isProcessSuspended(kTarget));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        control = std::make_shared<FakeProcessControl>();
        guard = std::make_shared<FakeResumeGuard>();
        engine = std::make_unique<ThreadSchedulerEngine>(control, guard);
        c.before(*engine);
        // The engine must have signalled the first process before the pid changes hands, or the
        // case would not show it leaving one process for another.
        ASSERT_TRUE(FakeProcessControl::eventually([&] { return !control->sentTo(kTarget).empty(); }));
        control->replace(kTarget);
        // Read after replace, so this generation is the newcomer's. The check below asks for its
        // signals alone, and those the first process rightly got do not count.
        const int newcomer = control->generation(kTarget);
        c.after(*engine);
        // The name is a const char*, so it is made a std::string to compare the text and not two
        // addresses.
        if (std::string(c.name) == "the engine ends") engine.reset();
        std::this_thread::sleep_for(250ms); // two periods and more
        EXPECT_TRUE(control->sentTo(kTarget, 0, newcomer).empty());
        // The engine is null in the case that ends it; the guard below must be empty in that case
        // too.
        if (engine) {
            EXPECT_EQ(engine->getPWMDutyCycle(kTarget), std::nullopt);
        }
        EXPECT_EQ(guard->size(), 0u);
    }
}

// capInForeground blocks until the cap ends, so it runs on a thread of its own while the test
// interrupts it or lets the process die. Both ends count as success.
TEST_F(ThreadSchedulerTest, ForegroundCapEndsWithTheProcessRunning) {
    struct Case {
        const char* name;
        std::function<void(FakeProcessControl&)> end;
        bool continuedAtEnd;
    };
    const Case cases[] = {
        {"interrupted", [](FakeProcessControl& c) { c.interrupt(); }, true},
        {"the process ended", [](FakeProcessControl& c) { c.setDead(kTarget); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        control = std::make_shared<FakeProcessControl>();
        guard = std::make_shared<FakeResumeGuard>();
        engine = std::make_unique<ThreadSchedulerEngine>(control, guard);
        // Atomic because the callback sets it while this thread polls it. outcome needs no such
        // care, as it is read after join.
        std::atomic<bool> started{false};
        OperationResult outcome = OperationResult::refused("not returned");
        std::thread caller(
            [&] { outcome = engine->capInForeground(kTarget, *DutyCyclePercent::from(40), [&] { started = true; }); });
        EXPECT_TRUE(FakeProcessControl::eventually([&] { return started.load(); }));
        // A foreground cap shows in the same getter as a background one while it lasts.
        EXPECT_EQ(engine->getPWMDutyCycle(kTarget), 40);
        // Ending the cap in the running part is the telling moment: a stop is still due, and
        // sending it after the end would leave the process stopped for good.
        ASSERT_TRUE(runningPart(kTarget));
        c.end(*control);
        caller.join();
        EXPECT_TRUE(outcome) << outcome.message;
        // It claimed the process, which ends a cap held elsewhere; asking others to end would end its own.
        EXPECT_EQ(control->claims(), std::vector<Pid>{kTarget});
        EXPECT_TRUE(control->capsEnded().empty());
        EXPECT_EQ(engine->getPWMDutyCycle(kTarget), std::nullopt);
        EXPECT_EQ(guard->size(), 0u);
        const auto sent = control->sentTo(kTarget);
        if (c.continuedAtEnd) {
            EXPECT_EQ(sent.back(), SIGCONT);
        }
        // Taken after the call has returned. The 150 ms below are longer than the 100 ms period,
        // so a timer left behind would add to the count.
        const auto after = control->signalCount();
        std::this_thread::sleep_for(150ms);
        EXPECT_EQ(control->signalCount(), after);
    }
}

TEST_F(ThreadSchedulerTest, ForegroundCapRefusalsSignalNothing) {
    control->refuseOpen(kTarget, "not permitted to signal it");
    // The three refusals come from different checks: the fake refuses to open the first pid, the
    // second is not a process id, and the third is the program's own.
    const struct {
        Pid pid;
        std::string refusal;
    } cases[] = {
        {kTarget, "not permitted to signal it"},
        {0, "not a process id"},
        {control->ownPid(), "that is Corvane itself"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.refusal);
        bool started = false;
        // A refusal returns at once and without calling the callback, so this runs on the test's
        // own thread and started can be a plain bool.
        const OperationResult outcome =
            engine->capInForeground(c.pid, *DutyCyclePercent::from(30), [&] { started = true; });
        EXPECT_FALSE(outcome);
        EXPECT_EQ(outcome.message, c.refusal);
        EXPECT_FALSE(started);
    }
    EXPECT_EQ(engine->setPWMDutyCycle(kTarget, DutyCyclePercent::from(30)).message, "not permitted to signal it");
    // No percent means no cycle, but the process would still be continued, so the target has to be
    // permitted all the same.
    EXPECT_EQ(engine->setPWMDutyCycle(kTarget, std::nullopt).message, "not permitted to signal it");
    EXPECT_EQ(control->signalCount(), 0u);
    EXPECT_EQ(guard->size(), 0u);
}

TEST_F(ThreadSchedulerTest, ReplacingACycleLeavesOneTimer) {
    engine->setPWMDutyCycle(kTarget, DutyCyclePercent::from(50));
    ASSERT_TRUE(runningPart(kTarget));
    // The old cycle is replaced in its running part, with its stop still due. The guard must go on
    // counting the pid once: not twice for two cycles, nor zero because ending the old one
    // released it.
    engine->setPWMDutyCycle(kTarget, DutyCyclePercent::from(30));
    EXPECT_EQ(engine->getPWMDutyCycle(kTarget), 30);
    EXPECT_EQ(guard->count(kTarget), 1u);

    const auto from = control->signalCount();
    std::this_thread::sleep_for(1000ms);
    // One 100 ms timer gives about ten continues a second (fewer when late); two would give about twenty.
    EXPECT_LE(count(kTarget, SIGCONT, from), 13u);
    // The upper bound alone would also pass if the new cycle never ran.
    EXPECT_GE(count(kTarget, SIGCONT, from), 1u);
    engine->stopPWMDutyCycle(kTarget);
}

TEST_F(ThreadSchedulerTest, EveryCancelPathSilencesThePendingStop) {
    struct Case {
        const char* name;
        std::function<void(ThreadSchedulerEngine&, FakeProcessControl&)> cancel;
        int lastSignal; // what the process last received: it is left running unless suspended
    };
    // Zero and a hundred percent are not cycles: both end the running one and leave the process
    // continued. Suspending ends it as well but leaves the process stopped, so its expected last
    // signal differs.
    const Case cases[] = {
        {"stop", [](auto& e, auto&) { e.stopPWMDutyCycle(kTarget); }, SIGCONT},
        {"zero", [](auto& e, auto&) { e.setPWMDutyCycle(kTarget, DutyCyclePercent::from(0)); }, SIGCONT},
        {"hundred", [](auto& e, auto&) { e.setPWMDutyCycle(kTarget, DutyCyclePercent::from(100)); }, SIGCONT},
        {"suspend", [](auto& e, auto&) { e.suspendProcess(kTarget); }, SIGSTOP},
        {"dead", [](auto& e, auto&) { e.removeDeadProcess(kTarget); }, SIGCONT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        control = std::make_shared<FakeProcessControl>();
        guard = std::make_shared<FakeResumeGuard>();
        engine = std::make_unique<ThreadSchedulerEngine>(control, guard);

        engine->setPWMDutyCycle(kTarget, DutyCyclePercent::from(50));
        // At 50% of a 100 ms period the stop is due about 50 ms after the continue just seen, so
        // the cancel arrives while that stop is pending.
        ASSERT_TRUE(runningPart(kTarget));
        c.cancel(*engine, *control);
        // Counted once the cancel has returned, so the signal it sends itself is not taken for a
        // late one. Whatever the pid gets after this point comes from a timer that should be gone.
        const auto afterCancel = control->signalCount();
        EXPECT_EQ(engine->getPWMDutyCycle(kTarget), std::nullopt);
        EXPECT_EQ(guard->count(kTarget), 0u);

        std::this_thread::sleep_for(250ms); // more than the pending stop's delay and two periods
        EXPECT_TRUE(control->sentTo(kTarget, afterCancel).empty());
        auto sent = control->sentTo(kTarget);
        ASSERT_FALSE(sent.empty());
        EXPECT_EQ(sent.back(), c.lastSignal);
    }
}

TEST_F(ThreadSchedulerTest, OutOfRangePercentContinuesWithoutCycle) {
    // The element type is spelled out because the list mixes int literals with the 64-bit limits,
    // and a plain braced list in a range-for must have one type.
    for (std::int64_t percent : std::initializer_list<std::int64_t>{0, 100, -5, 150, INT64_MIN, INT64_MAX}) {
        SCOPED_TRACE(percent);
        const auto from = control->signalCount();
        engine->setPWMDutyCycle(kTarget, DutyCyclePercent::from(percent));
        EXPECT_EQ(engine->getPWMDutyCycle(kTarget), std::nullopt);
        std::this_thread::sleep_for(120ms);
        // The whole answer to such a percent is one continue. The 120 ms before this exceed a
        // period, so a cycle started by mistake would have added a stop.
        EXPECT_EQ(control->sentTo(kTarget, from), std::vector<int>{SIGCONT});
        EXPECT_EQ(guard->size(), 0u);
    }
}

TEST_F(ThreadSchedulerTest, SettingACycleEndsCapsHeldElsewhere) {
    // Zero starts no cycle, yet it must end a cap held elsewhere just as 40 does, or that cap
    // would go on stopping the process.
    for (std::int64_t percent : std::initializer_list<std::int64_t>{40, 0}) {
        SCOPED_TRACE(percent);
        control = std::make_shared<FakeProcessControl>();
        engine = std::make_unique<ThreadSchedulerEngine>(control, guard);
        EXPECT_TRUE(engine->setPWMDutyCycle(kTarget, DutyCyclePercent::from(percent)));
        // Comparing the whole list shows that the request was made once, and for this pid alone.
        EXPECT_EQ(control->capsEnded(), std::vector<Pid>{kTarget});
        engine->stopPWMDutyCycle(kTarget);
    }
}

TEST_F(ThreadSchedulerTest, EdgePercentsCycle) {
    // The outermost percents that still cycle: 0 and 100 merely continue the process.
    for (std::int64_t percent : std::initializer_list<std::int64_t>{1, 99}) {
        SCOPED_TRACE(percent);
        engine->setPWMDutyCycle(kTarget, DutyCyclePercent::from(percent));
        EXPECT_EQ(engine->getPWMDutyCycle(kTarget), percent);
        EXPECT_TRUE(FakeProcessControl::eventually([&] { return count(kTarget, SIGSTOP) >= 2; }));
        engine->stopPWMDutyCycle(kTarget);
    }
}

TEST_F(ThreadSchedulerTest, SuspendAndResumeAroundACycle) {
    engine->setPWMDutyCycle(kTarget, DutyCyclePercent::from(50));
    ASSERT_TRUE(runningPart(kTarget));
    EXPECT_TRUE(engine->suspendProcess(kTarget));
    EXPECT_TRUE(engine->isProcessSuspended(kTarget));
    // Suspending has to end the cycle, because its next continue would wake the process again.
    EXPECT_EQ(engine->getPWMDutyCycle(kTarget), std::nullopt);

    // Cycling a suspended pid keeps its mark even though the ticks continue it.
    const auto from = control->signalCount();
    engine->setPWMDutyCycle(kTarget, DutyCyclePercent::from(40));
    EXPECT_TRUE(FakeProcessControl::eventually([&] { return count(kTarget, SIGCONT, from) >= 2; }));
    EXPECT_TRUE(engine->isProcessSuspended(kTarget));

    // Resume clears the mark and leaves the cycle alone.
    EXPECT_TRUE(engine->resumeProcess(kTarget));
    EXPECT_FALSE(engine->isProcessSuspended(kTarget));
    EXPECT_EQ(engine->getPWMDutyCycle(kTarget), 40);
    engine->stopPWMDutyCycle(kTarget);
}

TEST_F(ThreadSchedulerTest, SignalOutcomesDecideSuspendAndResume) {
    constexpr Pid other = 5151;
    EXPECT_TRUE(engine->resumeProcess(other)); // never suspended: still continued
    EXPECT_EQ(control->sentTo(other), std::vector<int>{SIGCONT});

    // A suspend whose signal fails must leave no mark, or the process would be shown as suspended
    // while it runs.
    control->failSignal(SIGSTOP);
    EXPECT_FALSE(engine->suspendProcess(other));
    EXPECT_FALSE(engine->isProcessSuspended(other));

    // A new fake, because the fixture's now fails SIGSTOP. The engine on it has no guard at all,
    // and suspending and resuming must work without one.
    auto fresh = std::make_shared<FakeProcessControl>();
    ThreadSchedulerEngine second(fresh, nullptr);
    ASSERT_TRUE(second.suspendProcess(other));
    fresh->failSignal(SIGCONT);
    EXPECT_FALSE(second.resumeProcess(other));
    EXPECT_TRUE(second.isProcessSuspended(other)); // a failed resume keeps the mark
}

TEST_F(ThreadSchedulerTest, DeadProcessIsForgottenByItsOwnTick) {
    // The engine is given three things to remember about the pid: a pinned mark, a suspended mark
    // and a cycle. The tick that finds the process dead must clear them all, as the test never
    // calls removeDeadProcess.
    ASSERT_TRUE(engine->pinToECores(kTarget));
    ASSERT_TRUE(engine->suspendProcess(kTarget));
    engine->setPWMDutyCycle(kTarget, DutyCyclePercent::from(30));
    ASSERT_TRUE(FakeProcessControl::eventually([&] { return count(kTarget, SIGCONT) >= 1; }));

    control->setDead(kTarget);
    control->setPriorityCallsSucceed(false);
    EXPECT_TRUE(FakeProcessControl::eventually([&] { return !engine->getPWMDutyCycle(kTarget); }));
    EXPECT_EQ(guard->count(kTarget), 0u);
    EXPECT_FALSE(engine->isProcessSuspended(kTarget));
    // The pinned mark is gone; only the kernel's own answer is left.
    auto probesBefore = control->queries();
    EXPECT_TRUE(engine->isPinnedToECores(kTarget)); // the fake still reports it in the background
    // One more query proves that the answer came from the kernel's side: while the engine's own
    // record holds the pid it does not ask, as PinningFlags checks.
    EXPECT_EQ(control->queries(), probesBefore + 1);
}

TEST_F(ThreadSchedulerTest, PinningFlags) {
    ASSERT_TRUE(engine->pinToECores(kTarget));
    EXPECT_EQ(control->taskRoleCalls(), 1); // refused, yet pinning holds
    control->setPriorityCallsSucceed(false);
    EXPECT_TRUE(engine->isPinnedToECores(kTarget)); // from our own record
    EXPECT_EQ(control->queries(), 0);

    // Unpinning forgets the pid whatever the outcome, and reports the outcome.
    EXPECT_FALSE(engine->unpinFromECores(kTarget));
    EXPECT_TRUE(engine->isPinnedToECores(kTarget)); // the kernel still has it in the background
    control->setPriorityCallsSucceed(true);
    EXPECT_TRUE(engine->unpinFromECores(kTarget));
    EXPECT_FALSE(engine->isPinnedToECores(kTarget));

    // Never pinned by us, yet put in the background by another program.
    control->setBackgroundElsewhere(6000);
    EXPECT_TRUE(engine->isPinnedToECores(6000));
    EXPECT_TRUE(engine->unpinFromECores(7000)); // never pinned: the call is still made
    control->setPriorityCallsSucceed(false);
    EXPECT_FALSE(engine->pinToECores(8000));
    EXPECT_FALSE(engine->isPinnedToECores(8000));
    // The task role call belongs to a pin whose priority call succeeded, so the failed pin of 8000
    // adds none.
    EXPECT_EQ(control->taskRoleCalls(), 1);
    // Pin 4242, unpin it twice, unpin 7000 and pin 8000 make five. Failed calls count, and
    // isPinnedToECores is counted under queries instead.
    EXPECT_EQ(control->priorityCalls().size(), 5u);
}

TEST_F(ThreadSchedulerTest, HostilePidsAreRefusedWithoutSideEffects) {
    // To kill(), 0 means the caller's own process group and -1 every process it may signal, while
    // other negative numbers name a group. Letting one through would reach far more than a single
    // process.
    for (Pid pid : {0, -1, INT32_MIN, control->ownPid()}) {
        SCOPED_TRACE(pid);
        // With the fake reporting the pid in the background, the false from isPinnedToECores below
        // shows a refusal and not just an ordinary no.
        control->setBackgroundElsewhere(pid);
        EXPECT_FALSE(engine->acceptsTarget(pid));
        EXPECT_FALSE(engine->pinToECores(pid));
        EXPECT_FALSE(engine->unpinFromECores(pid));
        EXPECT_FALSE(engine->isPinnedToECores(pid));
        engine->setPWMDutyCycle(pid, DutyCyclePercent::from(30));
        EXPECT_EQ(engine->getPWMDutyCycle(pid), std::nullopt);
        engine->setPWMDutyCycle(pid, DutyCyclePercent::from(0));
        engine->stopPWMDutyCycle(pid);
        EXPECT_FALSE(engine->suspendProcess(pid));
        EXPECT_FALSE(engine->resumeProcess(pid));
        EXPECT_FALSE(engine->isProcessSuspended(pid));
        engine->removeDeadProcess(pid);
    }
    // Gives a timer started by mistake more than a period to show itself before the counts are
    // checked.
    std::this_thread::sleep_for(120ms);
    EXPECT_EQ(control->signalCount(), 0u);
    EXPECT_EQ(control->opens(), 0);
    EXPECT_TRUE(control->priorityCalls().empty());
    EXPECT_EQ(control->queries(), 0);
    EXPECT_EQ(guard->size(), 0u);
    // Shows that acceptsTarget does not simply refuse everything.
    EXPECT_TRUE(engine->acceptsTarget(kTarget));
}

TEST_F(ThreadSchedulerTest, EndingTheEngineContinuesEveryCycle) {
    for (Pid pid : {kTarget, kTarget + 1}) engine->setPWMDutyCycle(pid, DutyCyclePercent::from(50));
    // Each process must have been stopped at least once, so that ending the engine has a cycle in
    // progress to clean up for both.
    ASSERT_TRUE(FakeProcessControl::eventually(
        [&] { return count(kTarget, SIGSTOP) >= 1 && count(kTarget + 1, SIGSTOP) >= 1; }));
    engine.reset();
    for (Pid pid : {kTarget, kTarget + 1}) {
        auto sent = control->sentTo(pid);
        // The engine is already destroyed here, so this is the last signal it will ever send: a
        // stop would leave the process frozen with nothing to wake it.
        EXPECT_EQ(sent.back(), SIGCONT);
    }
    EXPECT_EQ(guard->size(), 0u);
    const auto after = control->signalCount();
    std::this_thread::sleep_for(150ms);
    EXPECT_EQ(control->signalCount(), after);
}

TEST_F(ThreadSchedulerTest, ConcurrentCallersKeepStateConsistent) {
    // Callers from several threads (views, refresh, VM reclamation) against running ticks.
    std::vector<std::thread> callers;
    for (int t = 0; t < 4; ++t) {
        callers.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                const Pid pid = kTarget + (i % 3);
                // 3 and 5 share no factor, so 15 steps take a thread through every pairing of pid
                // and operation. Adding t makes the threads differ: at i = 0 all four work on pid
                // 4242, where thread 0 sets a cycle, 1 stops it, 2 suspends and 3 resumes.
                switch ((i + t) % 5) {
                // With i below 50 this gives 10 to 59, which are all percents that cycle.
                case 0: engine->setPWMDutyCycle(pid, DutyCyclePercent::from(10 + i % 80)); break;
                case 1: engine->stopPWMDutyCycle(pid); break;
                case 2: engine->suspendProcess(pid); break;
                case 3: engine->resumeProcess(pid); break;
                default:
                    engine->isPinnedToECores(pid);
                    engine->getPWMDutyCycle(pid);
                    break;
                }
            }
        });
    }
    for (auto& caller : callers) caller.join();
    for (Pid pid = kTarget; pid < kTarget + 3; ++pid) {
        // Which caller came last is left open. What must hold in any order is that the guard
        // counts a pid exactly when it has a cycle.
        EXPECT_EQ(guard->count(pid), engine->getPWMDutyCycle(pid) ? 1u : 0u);
        engine->stopPWMDutyCycle(pid);
    }
    EXPECT_EQ(guard->size(), 0u);
}

} // namespace
