#include "Subsystems/ThreadScheduler.h"

#include "Subsystems/DutyCycleQueue.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <map>
#include <set>

namespace corvane {

namespace {

using QueueClock = DutyCycleQueue::Clock;
constexpr auto kPeriod = std::chrono::milliseconds(100);

// One running duty cycle. `cancelled` and the check-and-signal steps share `mutex`, so once a cancel has
// returned no tick or stop step of this cycle signals the process again.
struct Cycle {
    Cycle(std::shared_ptr<ProcessHandle> process, DutyCyclePercent percent)
        : process(std::move(process)), percent(percent) {}
    const std::shared_ptr<ProcessHandle> process;
    const DutyCyclePercent percent;
    QueueClock::time_point origin;
    std::mutex mutex;
    bool cancelled = false;
    std::atomic<bool> armed{false};
    // Touched only by this cycle's ticks, which run one after another.
    double stretch = 1.0;
    std::optional<ProcessHandle::SchedulingTimes> lastTimes;
};

// The running part of a period: the percent in ms, lengthened by the share of it the process spent waiting
// for a CPU over the last periods. On a busy machine a continued process first queues behind others, and
// without this it would run only a fraction of its share; with no contention it is the percent exactly.
std::chrono::nanoseconds runningPart(Cycle& cycle) {
    if (auto times = cycle.process->schedulingTimes()) {
        if (cycle.lastTimes) {
            const std::int64_t ran = times->ranNs - cycle.lastTimes->ranNs;
            const std::int64_t waited = times->waitedNs - cycle.lastTimes->waitedNs;
            cycle.stretch = nextDutyCycleStretch(cycle.stretch, ran, waited, cycle.percent);
        }
        cycle.lastTimes = times;
    }
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::duration<double, std::milli>(static_cast<double>(cycle.percent.value()) * cycle.stretch));
}

} // namespace

double nextDutyCycleStretch(double stretch, std::int64_t ranNs, std::int64_t waitedNs, DutyCyclePercent percent) {
    const double most = 100.0 / static_cast<double>(percent.value()); // never past the period
    if (ranNs > 0 && waitedNs >= 0) {
        const double measured = static_cast<double>(ranNs + waitedNs) / static_cast<double>(ranNs);
        stretch = 0.7 * stretch + 0.3 * measured; // smoothed: one period's figure is noisy
    }
    return std::clamp(stretch, 1.0, most);
}

struct ThreadSchedulerEngine::State {
    std::shared_ptr<ProcessControl> control;
    std::shared_ptr<ResumeGuard> guard;
    DutyCycleQueue* queue = nullptr;
    std::weak_ptr<State> self;

    std::mutex lock;
    std::map<Pid, std::shared_ptr<Cycle>> pwmTimers;
    std::map<Pid, std::int64_t> managedDutyCycles;
    std::set<Pid> eCorePinnedPids;
    std::map<Pid, std::shared_ptr<ProcessHandle>> suspendedPids; // the process each mark was set on

    bool accepts(Pid pid) { return control && pid > 0 && pid != control->ownPid(); }

    // Under lock. Why pid takes no signal from us, or none.
    std::optional<std::string> refusal(Pid pid) {
        if (!control || pid <= 0) return "not a process id";
        if (pid == control->ownPid()) return "that is Corvane itself";
        return std::nullopt;
    }

    // Under lock: the process pid's cycle or suspension already holds, else a fresh handle.
    OpenedProcess processFor(Pid pid) {
        if (auto it = pwmTimers.find(pid); it != pwmTimers.end() && !it->second->process->hasEnded()) {
            return {it->second->process, {}};
        }
        if (auto it = suspendedPids.find(pid); it != suspendedPids.end() && !it->second->hasEnded()) {
            return {it->second, {}};
        }
        return control->open(pid);
    }

    // Under lock.
    void cancelCycle(Pid pid) {
        managedDutyCycles.erase(pid);
        auto it = pwmTimers.find(pid);
        if (it == pwmTimers.end()) return;
        {
            std::lock_guard cycleGuard(it->second->mutex);
            it->second->cancelled = true;
            it->second->armed.store(false);
        }
        pwmTimers.erase(it);
        if (guard) guard->unwatch(pid);
    }

    // Under lock.
    void forget(Pid pid) {
        cancelCycle(pid);
        eCorePinnedPids.erase(pid);
        suspendedPids.erase(pid);
    }

    // From a tick: only if `cycle` is still pid's, so a newer cycle on the same pid is left alone.
    void removeDeadCycle(const std::shared_ptr<Cycle>& cycle) {
        std::lock_guard guard(lock);
        const Pid pid = cycle->process->pid();
        if (auto it = pwmTimers.find(pid); it != pwmTimers.end() && it->second == cycle) forget(pid);
    }

    // Under lock: steps 1 to 4 of a duty cycle on the process.
    void apply(const std::shared_ptr<ProcessHandle>& process, std::optional<DutyCyclePercent> cap) {
        const Pid pid = process->pid();
        cancelCycle(pid);
        if (!cap) {
            process->signal(SIGCONT);
            return;
        }
        managedDutyCycles[pid] = cap->value();
        auto cycle = std::make_shared<Cycle>(process, *cap);
        cycle->origin = QueueClock::now();
        pwmTimers[pid] = cycle;
        if (guard) guard->watch(*process);
        std::weak_ptr<State> weak = self;
        queue->schedule(cycle->origin, [weak, cycle] { tick(weak, cycle, 0); });
    }

    static void tick(const std::weak_ptr<State>& weak, const std::shared_ptr<Cycle>& cycle, std::uint64_t index);
    static void stopStep(const std::weak_ptr<State>& weak, const std::shared_ptr<Cycle>& cycle);
};

void ThreadSchedulerEngine::State::tick(const std::weak_ptr<State>& weak, const std::shared_ptr<Cycle>& cycle,
                                        std::uint64_t index) {
    auto state = weak.lock();
    if (!state) return;
    {
        std::lock_guard cycleGuard(cycle->mutex);
        if (cycle->cancelled) return;
    }
    // A process that has exited is a zombie until reaped and still takes signals: ask for its end too.
    if (cycle->process->hasEnded() || !cycle->process->signal(0)) {
        state->removeDeadCycle(cycle);
        return;
    }
    {
        std::lock_guard cycleGuard(cycle->mutex);
        if (cycle->cancelled) return;
        cycle->process->signal(SIGCONT);
        cycle->armed.store(true);
    }
    const auto now = QueueClock::now();
    // Deadlines are absolute from the cycle's start, so lateness does not add up; a tick that ran more than a
    // period late skips to the next slot rather than bunching.
    auto next = cycle->origin + kPeriod * static_cast<std::int64_t>(index + 1);
    if (next <= now) {
        index = static_cast<std::uint64_t>((now - cycle->origin) / kPeriod);
        next = cycle->origin + kPeriod * static_cast<std::int64_t>(index + 1);
    }
    // A late tick shortens its running part rather than letting the stop fall into the next period, where it
    // would disarm that period's stop and cost it its whole running part.
    const auto stopAt = std::min(now + runningPart(*cycle), next);
    state->queue->schedule(stopAt, [weak, cycle] { stopStep(weak, cycle); });
    state->queue->schedule(next, [weak, cycle, index] { tick(weak, cycle, index + 1); });
}

void ThreadSchedulerEngine::State::stopStep(const std::weak_ptr<State>& weak, const std::shared_ptr<Cycle>& cycle) {
    auto state = weak.lock();
    if (!state) return;
    std::lock_guard cycleGuard(cycle->mutex);
    if (cycle->cancelled) return;
    if (cycle->armed.exchange(false)) cycle->process->signal(SIGSTOP);
}

ThreadSchedulerEngine::ThreadSchedulerEngine(std::shared_ptr<ProcessControl> control,
                                             std::shared_ptr<ResumeGuard> guard)
    : queue_(std::make_unique<DutyCycleQueue>()), state_(std::make_shared<State>()) {
    state_->control = std::move(control);
    state_->guard = std::move(guard);
    state_->queue = queue_.get();
    state_->self = state_;
    // Stopped by a stop request, we continue our processes and hold their cycles until we run again.
    if (state_->guard) state_->guard->setStopHooks([this] { pauseCapping(); }, [this] { resumeCapping(); });
}

void ThreadSchedulerEngine::pauseCapping() {
    queue_->pause();
    std::lock_guard guard(state_->lock);
    for (const auto& [pid, cycle] : state_->pwmTimers) cycle->process->signal(SIGCONT);
}

void ThreadSchedulerEngine::resumeCapping() { queue_->resume(); }

ThreadSchedulerEngine::~ThreadSchedulerEngine() {
    if (state_->guard) state_->guard->setStopHooks({}, {});
    // Ending the engine (at the latest when the program exits) ends every cycle with the process running.
    {
        std::lock_guard guard(state_->lock);
        while (!state_->pwmTimers.empty()) {
            const auto process = state_->pwmTimers.begin()->second->process;
            state_->cancelCycle(process->pid());
            process->signal(SIGCONT);
        }
    }
    queue_->shutdown();
}

bool ThreadSchedulerEngine::acceptsTarget(Pid pid) {
    std::lock_guard guard(state_->lock);
    return state_->accepts(pid);
}

std::optional<std::string> ThreadSchedulerEngine::pinRefusal(Pid pid) {
    std::lock_guard guard(state_->lock);
    if (!state_->accepts(pid)) return std::nullopt; // pinning fails all the same, with the plain message
    return state_->control->priorityRefusal(pid);
}

OperationResult ThreadSchedulerEngine::pinToECores(Pid pid) {
    std::lock_guard guard(state_->lock);
    if (!state_->accepts(pid)) return OperationResult::refused({});
    if (auto refused = state_->control->priorityRefusal(pid)) return OperationResult::refused(*refused);
    if (!state_->control->setBackgroundPriority(pid, true)) return OperationResult::refused({});
    state_->eCorePinnedPids.insert(pid);
    state_->control->setBackgroundTaskRole(pid); // usually refused; pinning holds without it
    return OperationResult::done();
}

OperationResult ThreadSchedulerEngine::unpinFromECores(Pid pid) {
    std::lock_guard guard(state_->lock);
    if (!state_->accepts(pid)) return OperationResult::refused({});
    const bool restored = state_->control->setBackgroundPriority(pid, false);
    state_->eCorePinnedPids.erase(pid);
    return restored ? OperationResult::done() : OperationResult::refused({});
}

bool ThreadSchedulerEngine::isPinnedToECores(Pid pid) {
    std::lock_guard guard(state_->lock);
    if (!state_->accepts(pid)) return false;
    if (state_->eCorePinnedPids.count(pid) > 0) return true;
    return state_->control->isBackgroundPriority(pid);
}

OperationResult ThreadSchedulerEngine::setPWMDutyCycle(Pid pid, std::optional<DutyCyclePercent> cap) {
    std::shared_ptr<ProcessHandle> process;
    {
        std::lock_guard guard(state_->lock);
        if (auto refused = state_->refusal(pid)) return OperationResult::refused(*refused);
        OpenedProcess opened = state_->processFor(pid);
        if (!opened.handle) {
            state_->cancelCycle(pid);
            return OperationResult::refused(opened.refusal);
        }
        process = std::move(opened.handle);
    }
    // Not under the lock: it waits for the other program to let go.
    state_->control->endCapsHeldElsewhere(*process);
    std::lock_guard guard(state_->lock);
    state_->apply(process, cap);
    return OperationResult::done();
}

OperationResult ThreadSchedulerEngine::capInForeground(Pid pid, DutyCyclePercent cap,
                                                       const std::function<void()>& started) {
    // Caught before the cycle starts, so that no signal falls between the start and the wait.
    auto wait = state_->control->foregroundWait();
    if (!wait) return OperationResult::refused("this platform cannot wait in the foreground");
    std::shared_ptr<ProcessHandle> process;
    {
        std::lock_guard guard(state_->lock);
        if (auto refused = state_->refusal(pid)) return OperationResult::refused(*refused);
        OpenedProcess opened = state_->processFor(pid);
        if (!opened.handle) return OperationResult::refused(opened.refusal);
        process = std::move(opened.handle);
    }
    wait->claim(*process); // ends another program's cap on it first
    {
        std::lock_guard guard(state_->lock);
        state_->apply(process, cap);
    }
    if (started) started();
    wait->untilEnded(*process);
    // The process we capped, never one that took its pid since.
    std::lock_guard guard(state_->lock);
    if (auto it = state_->pwmTimers.find(pid); it != state_->pwmTimers.end() && it->second->process == process) {
        state_->cancelCycle(pid);
    }
    process->signal(SIGCONT);
    return OperationResult::done();
}

void ThreadSchedulerEngine::stopPWMDutyCycle(Pid pid) {
    std::lock_guard guard(state_->lock);
    if (!state_->accepts(pid)) return;
    if (auto it = state_->pwmTimers.find(pid); it != state_->pwmTimers.end()) {
        // The process we cycled, or nobody once it has ended: its pid may name another process by now.
        const auto process = it->second->process;
        state_->cancelCycle(pid);
        process->signal(SIGCONT);
        return;
    }
    OpenedProcess opened = state_->control->open(pid);
    if (opened.handle) opened.handle->signal(SIGCONT);
}

std::optional<std::int64_t> ThreadSchedulerEngine::getPWMDutyCycle(Pid pid) {
    std::lock_guard guard(state_->lock);
    if (!state_->accepts(pid)) return std::nullopt;
    auto it = state_->managedDutyCycles.find(pid);
    if (it == state_->managedDutyCycles.end()) return std::nullopt;
    return it->second;
}

OperationResult ThreadSchedulerEngine::suspendProcess(Pid pid) {
    std::lock_guard guard(state_->lock);
    if (auto refused = state_->refusal(pid)) return OperationResult::refused(*refused);
    OpenedProcess opened = state_->processFor(pid);
    state_->cancelCycle(pid);
    if (!opened.handle) return OperationResult::refused(opened.refusal);
    if (!opened.handle->signal(SIGSTOP)) return OperationResult::refused({});
    state_->suspendedPids[pid] = opened.handle;
    return OperationResult::done();
}

OperationResult ThreadSchedulerEngine::resumeProcess(Pid pid) {
    std::lock_guard guard(state_->lock);
    if (auto refused = state_->refusal(pid)) return OperationResult::refused(*refused);
    if (auto it = state_->suspendedPids.find(pid); it != state_->suspendedPids.end()) {
        // Only the process we suspended; once it has ended its pid is nobody's to continue on its behalf.
        if (it->second->signal(SIGCONT)) {
            state_->suspendedPids.erase(it);
            return OperationResult::done();
        }
        if (it->second->hasEnded()) {
            state_->suspendedPids.erase(it);
            return OperationResult::refused("the process has already ended");
        }
        return OperationResult::refused({});
    }
    OpenedProcess opened = state_->control->open(pid);
    if (!opened.handle) return OperationResult::refused(opened.refusal);
    return opened.handle->signal(SIGCONT) ? OperationResult::done() : OperationResult::refused({});
}

bool ThreadSchedulerEngine::isProcessSuspended(Pid pid) {
    std::lock_guard guard(state_->lock);
    if (!state_->accepts(pid)) return false;
    return state_->suspendedPids.count(pid) > 0;
}

void ThreadSchedulerEngine::removeDeadProcess(Pid pid) {
    std::lock_guard guard(state_->lock);
    if (!state_->accepts(pid)) return;
    state_->forget(pid);
}

} // namespace corvane
