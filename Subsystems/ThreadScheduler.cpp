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
    Cycle(Pid pid, std::int64_t percent) : pid(pid), percent(percent) {}
    const Pid pid;
    const std::int64_t percent;
    QueueClock::time_point origin;
    std::mutex mutex;
    bool cancelled = false;
    std::atomic<bool> armed{false};
};

} // namespace

struct ThreadSchedulerEngine::State {
    std::shared_ptr<ProcessControl> control;
    std::shared_ptr<ResumeGuard> guard;
    DutyCycleQueue* queue = nullptr;

    std::mutex lock;
    std::map<Pid, std::shared_ptr<Cycle>> pwmTimers;
    std::map<Pid, std::int64_t> managedDutyCycles;
    std::set<Pid> eCorePinnedPids;
    std::set<Pid> suspendedPids;

    bool accepts(Pid pid) { return control && pid > 0 && pid != control->ownPid(); }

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

    void removeDeadProcess(Pid pid) {
        std::lock_guard guard(lock);
        if (!accepts(pid)) return;
        cancelCycle(pid);
        eCorePinnedPids.erase(pid);
        suspendedPids.erase(pid);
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
    if (!state->control->sendSignal(cycle->pid, 0)) {
        state->removeDeadProcess(cycle->pid);
        return;
    }
    {
        std::lock_guard cycleGuard(cycle->mutex);
        if (cycle->cancelled) return;
        state->control->sendSignal(cycle->pid, SIGCONT);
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
    const auto stopAt = std::min(now + std::chrono::milliseconds(cycle->percent), next);
    state->queue->schedule(stopAt, [weak, cycle] { stopStep(weak, cycle); });
    state->queue->schedule(next, [weak, cycle, index] { tick(weak, cycle, index + 1); });
}

void ThreadSchedulerEngine::State::stopStep(const std::weak_ptr<State>& weak, const std::shared_ptr<Cycle>& cycle) {
    auto state = weak.lock();
    if (!state) return;
    std::lock_guard cycleGuard(cycle->mutex);
    if (cycle->cancelled) return;
    if (cycle->armed.exchange(false)) state->control->sendSignal(cycle->pid, SIGSTOP);
}

ThreadSchedulerEngine::ThreadSchedulerEngine(std::shared_ptr<ProcessControl> control,
                                             std::shared_ptr<ResumeGuard> guard)
    : queue_(std::make_unique<DutyCycleQueue>()), state_(std::make_shared<State>()) {
    state_->control = std::move(control);
    state_->guard = std::move(guard);
    state_->queue = queue_.get();
}

ThreadSchedulerEngine::~ThreadSchedulerEngine() {
    // Ending the engine (at the latest when the program exits) ends every cycle with the process running.
    {
        std::lock_guard guard(state_->lock);
        while (!state_->pwmTimers.empty()) {
            const Pid pid = state_->pwmTimers.begin()->first;
            state_->cancelCycle(pid);
            state_->control->sendSignal(pid, SIGCONT);
        }
    }
    queue_->shutdown();
}

bool ThreadSchedulerEngine::acceptsTarget(Pid pid) {
    std::lock_guard guard(state_->lock);
    return state_->accepts(pid);
}

bool ThreadSchedulerEngine::pinToECores(Pid pid) {
    std::lock_guard guard(state_->lock);
    if (!state_->accepts(pid)) return false;
    if (!state_->control->setBackgroundPriority(pid, true)) return false;
    state_->eCorePinnedPids.insert(pid);
    state_->control->setBackgroundTaskRole(pid); // usually refused; pinning holds without it
    return true;
}

bool ThreadSchedulerEngine::unpinFromECores(Pid pid) {
    std::lock_guard guard(state_->lock);
    if (!state_->accepts(pid)) return false;
    const bool restored = state_->control->setBackgroundPriority(pid, false);
    state_->eCorePinnedPids.erase(pid);
    return restored;
}

bool ThreadSchedulerEngine::isPinnedToECores(Pid pid) {
    std::lock_guard guard(state_->lock);
    if (!state_->accepts(pid)) return false;
    if (state_->eCorePinnedPids.count(pid) > 0) return true;
    return state_->control->isBackgroundPriority(pid);
}

void ThreadSchedulerEngine::setPWMDutyCycle(Pid pid, std::int64_t dutyCyclePercent) {
    std::lock_guard guard(state_->lock);
    if (!state_->accepts(pid)) return;
    state_->cancelCycle(pid);
    if (dutyCyclePercent < 1 || dutyCyclePercent > 99) {
        state_->control->sendSignal(pid, SIGCONT);
        return;
    }
    state_->managedDutyCycles[pid] = dutyCyclePercent;
    auto cycle = std::make_shared<Cycle>(pid, dutyCyclePercent);
    cycle->origin = QueueClock::now();
    state_->pwmTimers[pid] = cycle;
    if (state_->guard) state_->guard->watch(pid);
    std::weak_ptr<State> weak = state_;
    queue_->schedule(cycle->origin, [weak, cycle] { State::tick(weak, cycle, 0); });
}

void ThreadSchedulerEngine::stopPWMDutyCycle(Pid pid) {
    std::lock_guard guard(state_->lock);
    if (!state_->accepts(pid)) return;
    state_->cancelCycle(pid);
    state_->control->sendSignal(pid, SIGCONT);
}

std::optional<std::int64_t> ThreadSchedulerEngine::getPWMDutyCycle(Pid pid) {
    std::lock_guard guard(state_->lock);
    if (!state_->accepts(pid)) return std::nullopt;
    auto it = state_->managedDutyCycles.find(pid);
    if (it == state_->managedDutyCycles.end()) return std::nullopt;
    return it->second;
}

bool ThreadSchedulerEngine::suspendProcess(Pid pid) {
    std::lock_guard guard(state_->lock);
    if (!state_->accepts(pid)) return false;
    state_->cancelCycle(pid);
    if (!state_->control->sendSignal(pid, SIGSTOP)) return false;
    state_->suspendedPids.insert(pid);
    return true;
}

bool ThreadSchedulerEngine::resumeProcess(Pid pid) {
    std::lock_guard guard(state_->lock);
    if (!state_->accepts(pid)) return false;
    if (!state_->control->sendSignal(pid, SIGCONT)) return false;
    state_->suspendedPids.erase(pid);
    return true;
}

bool ThreadSchedulerEngine::isProcessSuspended(Pid pid) {
    std::lock_guard guard(state_->lock);
    if (!state_->accepts(pid)) return false;
    return state_->suspendedPids.count(pid) > 0;
}

void ThreadSchedulerEngine::removeDeadProcess(Pid pid) { state_->removeDeadProcess(pid); }

} // namespace corvane
