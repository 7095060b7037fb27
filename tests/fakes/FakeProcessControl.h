/*
 * Stands in for process control in tests by keeping dead pids, generations, refusals and
 * priorities in memory instead of touching real processes. A test sets these up, the code under
 * test opens handles and signals through them, and the test then reads back the recorded calls.
 * Handles and foreground waits refer back to the fake that made them and share its mutex and
 * condition variable, so the fake must outlive them. A second fake counts the watches held on each
 * pid.
 */
#pragma once

#include "Platform/ProcessControl.h"
#include "Platform/ResumeGuard.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace corvane::testing {

// Records every call; thread-safe because duty-cycle timers call it from their own thread. Each pid names a
// process of some generation: `replace` ends the current one and gives the pid to a new one, as pid reuse does,
// so tests can tell which process a signal reached.
class FakeProcessControl final : public ProcessControl {
public:
    using Clock = std::chrono::steady_clock;
    struct Signal {
        Pid pid;
        int signal;
        Clock::time_point at;
        int generation;
    };
    struct PriorityCall {
        Pid pid;
        bool background;
    };

    explicit FakeProcessControl(Pid own = 777) : own_(own) {}

    // --- configuration
    void setDead(Pid pid) {
        // From here on open() fails for the pid, handles already open on it count as ended, and a
        // blocked untilEnded() wakes to see that.
        std::lock_guard g(m_);
        dead_.insert(pid);
        changed_.notify_all();
    }
    // The process on pid ends and is reaped; a new one gets the pid.
    void replace(Pid pid) {
        std::lock_guard g(m_);
        // Handles keep the generation they were opened with, so this bump alone makes the old ones
        // count as ended. Opened at generation 0, a handle no longer matches once this becomes 1.
        ++generation_[pid];
        changed_.notify_all();
    }
    void refuseOpen(Pid pid, std::string reason) {
        std::lock_guard g(m_);
        refusals_[pid] = std::move(reason);
    }
    // A failing signal is still recorded in signals_; only the result returned to the sender turns
    // false.
    void failSignal(int signal) {
        std::lock_guard g(m_);
        failing_.insert(signal);
    }
    void setPriorityCallsSucceed(bool ok) {
        std::lock_guard g(m_);
        priorityOk_ = ok;
    }
    // Changes the state without adding to priorityCalls_, so a test can tell it from a change made
    // through setBackgroundPriority().
    void setBackgroundElsewhere(Pid pid) {
        std::lock_guard g(m_);
        background_.insert(pid);
    }
    // Ends the foreground wait as SIGINT would.
    void interrupt() {
        std::lock_guard g(m_);
        // Stays set until the next foregroundWait(), so an untilEnded() that starts after this
        // call returns false at once.
        interrupted_ = true;
        changed_.notify_all();
    }

    // --- observation
    std::vector<Signal> signals() const {
        std::lock_guard g(m_);
        return signals_;
    }
    // Signals other than the existence probe, to pid, from index `from` of signals(); of one generation if asked.
    std::vector<int> sentTo(Pid pid, std::size_t from = 0, int generation = -1) const {
        std::lock_guard g(m_);
        std::vector<int> out;
        for (std::size_t i = from; i < signals_.size(); ++i) {
            const Signal& s = signals_[i];
            if (s.pid == pid && s.signal != 0 && (generation < 0 || s.generation == generation))
                out.push_back(s.signal);
        }
        return out;
    }
    int generation(Pid pid) const {
        std::lock_guard g(m_);
        return generationOf(pid);
    }
    std::size_t signalCount() const {
        std::lock_guard g(m_);
        return signals_.size();
    }
    int opens() const {
        std::lock_guard g(m_);
        return opens_;
    }
    std::vector<PriorityCall> priorityCalls() const {
        std::lock_guard g(m_);
        return priorityCalls_;
    }
    int taskRoleCalls() const {
        std::lock_guard g(m_);
        return taskRoleCalls_;
    }
    int queries() const {
        std::lock_guard g(m_);
        return queries_;
    }

    // Polls until condition() holds or the limit passes; generous limits keep this robust under sanitizers.
    static bool eventually(const std::function<bool()>& condition,
                           std::chrono::milliseconds limit = std::chrono::seconds(5)) {
        const auto end = Clock::now() + limit;
        while (Clock::now() < end) {
            if (condition()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        // One last check after the deadline, so a condition that came true during the final sleep
        // still counts, and a zero limit still tests it once.
        return condition();
    }

    // --- ProcessControl
    OpenedProcess open(Pid pid) override {
        std::lock_guard g(m_);
        // Counted before the checks, so refused and failed opens are included.
        ++opens_;
        // Comes before the dead check, so a configured reason wins even for a dead pid.
        if (auto it = refusals_.find(pid); it != refusals_.end()) return {nullptr, it->second};
        if (dead_.count(pid) > 0) return {nullptr, "no such process"};
        return {std::make_shared<Handle>(*this, pid, generationOf(pid)), {}};
    }
    std::unique_ptr<ForegroundWait> foregroundWait() override {
        std::lock_guard g(m_);
        // Each new wait starts uninterrupted; an interrupt() made before this call is forgotten.
        interrupted_ = false;
        ++waits_;
        return std::make_unique<Wait>(*this);
    }
    int waits() const {
        std::lock_guard g(m_);
        return waits_;
    }
    void endCapsHeldElsewhere(ProcessHandle& process) override {
        std::lock_guard g(m_);
        capsEnded_.push_back(process.pid());
    }
    std::vector<Pid> capsEnded() const {
        std::lock_guard g(m_);
        return capsEnded_;
    }
    std::vector<Pid> claims() const {
        std::lock_guard g(m_);
        return claims_;
    }
    bool setBackgroundPriority(Pid pid, bool background) override {
        std::lock_guard g(m_);
        // Recorded even when the call is set to fail; in that case background_ keeps its old
        // state.
        priorityCalls_.push_back({pid, background});
        if (priorityOk_) {
            if (background)
                background_.insert(pid);
            else
                background_.erase(pid);
        }
        return priorityOk_;
    }
    bool isBackgroundPriority(Pid pid) override {
        std::lock_guard g(m_);
        ++queries_;
        return background_.count(pid) > 0;
    }
    bool setBackgroundTaskRole(Pid) override {
        std::lock_guard g(m_);
        ++taskRoleCalls_;
        return false; // as without special rights
    }
    Pid ownPid() override { return own_; }

private:
    class Handle final : public ProcessHandle {
    public:
        Handle(FakeProcessControl& owner, Pid pid, int generation)
            : owner_(owner), pid_(pid), generation_(generation) {}
        Pid pid() const override { return pid_; }
        bool signal(int signal) override {
            std::lock_guard g(owner_.m_);
            // A signal through a handle on an ended process reaches nobody.
            if (endedLocked()) return false;
            owner_.signals_.push_back({pid_, signal, Clock::now(), generation_});
            return owner_.failing_.count(signal) == 0;
        }
        bool hasEnded() override {
            std::lock_guard g(owner_.m_);
            return endedLocked();
        }
        // The caller must hold m_. This lets untilEnded() test it inside its wait, where
        // hasEnded() would lock the non-recursive mutex a second time.
        bool endedLocked() const { return owner_.dead_.count(pid_) > 0 || owner_.generationOf(pid_) != generation_; }

    private:
        FakeProcessControl& owner_;
        const Pid pid_;
        const int generation_;
    };

    class Wait final : public ForegroundWait {
    public:
        explicit Wait(FakeProcessControl& owner) : owner_(owner) {}
        void claim(ProcessHandle& process) override {
            std::lock_guard g(owner_.m_);
            owner_.claims_.push_back(process.pid());
        }
        bool untilEnded(ProcessHandle& process) override {
            // The cast is unchecked, so the handle must come from open() of this fake.
            auto& handle = static_cast<Handle&>(process);
            std::unique_lock g(owner_.m_);
            // Waiting releases m_, which lets setDead(), replace() and interrupt() get in and
            // change the state; the predicate then runs with it held again.
            owner_.changed_.wait(g, [&] { return owner_.interrupted_ || handle.endedLocked(); });
            // Interruption wins: if the process has also ended by the time the wait wakes, the
            // result is still false.
            return !owner_.interrupted_;
        }

    private:
        FakeProcessControl& owner_;
    };

    // The caller must hold m_. A pid that was never replaced has no entry and counts as generation
    // 0.
    int generationOf(Pid pid) const {
        auto it = generation_.find(pid);
        return it == generation_.end() ? 0 : it->second;
    }

    const Pid own_;
    mutable std::mutex m_;
    std::condition_variable changed_;
    std::set<Pid> dead_, failing_, background_;
    std::map<Pid, int> generation_;
    std::map<Pid, std::string> refusals_;
    bool priorityOk_ = true;
    bool interrupted_ = false;
    std::vector<Signal> signals_;
    std::vector<Pid> capsEnded_, claims_;
    std::vector<PriorityCall> priorityCalls_;
    int taskRoleCalls_ = 0;
    int queries_ = 0;
    int opens_ = 0;
    int waits_ = 0;
};

class FakeResumeGuard final : public ResumeGuard {
public:
    void watch(const ProcessHandle& process) override {
        std::lock_guard g(m_);
        watched_.insert(process.pid());
    }
    void unwatch(Pid pid) override {
        std::lock_guard g(m_);
        auto it = watched_.find(pid);
        // Erasing by iterator drops one watch; erasing by value would drop them all. Two watch()
        // calls and one unwatch() leave count() at 1, and an unwatched pid is ignored.
        if (it != watched_.end()) watched_.erase(it);
    }
    std::size_t count(Pid pid) const {
        std::lock_guard g(m_);
        return watched_.count(pid);
    }
    std::size_t size() const {
        std::lock_guard g(m_);
        return watched_.size();
    }

private:
    mutable std::mutex m_;
    std::multiset<Pid> watched_;
};

} // namespace corvane::testing
