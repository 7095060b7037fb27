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
// How much of what is owed each period makes up: enough to settle within a second, little enough that a
// noisy period does not swing the next.
constexpr double kCatchUp = 0.5;

// The reading of `tid` in `readings`, searched from `cursor` on (threads keep their order between readings).
const ProcessHandle::ThreadTimes* findThread(const std::vector<ProcessHandle::ThreadTimes>& readings, Pid tid,
                                             std::size_t& cursor) {
    for (std::size_t i = 0; i < readings.size(); ++i) {
        const auto& candidate = readings[(cursor + i) % readings.size()];
        if (candidate.tid == tid) {
            cursor = (cursor + i + 1) % readings.size();
            return &candidate;
        }
    }
    return nullptr;
}

} // namespace

DutyCycleLoop::DutyCycleLoop(std::int64_t percent, std::chrono::nanoseconds period)
    : share_(static_cast<double>(std::clamp<std::int64_t>(percent, 0, 100)) / 100.0), period_(period) {}

std::chrono::nanoseconds DutyCycleLoop::next(std::chrono::nanoseconds continued,
                                             const std::vector<ProcessHandle::ThreadTimes>& threads) {
    const double period = static_cast<double>(period_.count());
    const auto asked = std::chrono::nanoseconds(static_cast<std::int64_t>(share_ * period));
    if (threads.empty()) return asked; // nothing measured: the percent of the period, as asked
    if (!haveLast_) {
        last_ = threads;
        older_ = threads;
        haveLast_ = true;
        return asked;
    }
    // What each thread ran since the last reading; those that were ready to run for at least half the time
    // the process was continued are the ones the cap holds back, and their mean is the figure kept. A thread
    // that only woke to take our stop and continue signals, and waited for a CPU to do it on a busy machine,
    // is ready that long too but runs next to nothing: beside a thread that really runs it is left out, or it
    // would halve the figure and loosen the cap. That is judged on what each ran over the last one or two
    // seconds, not in this period alone: on a busy machine a short running part may pass a working thread by,
    // and leaving it out for that would take the lucky threads' figure for all and hold every thread under.
    std::int64_t most = 0, mostReady = 0, mostLately = 0;
    ran_.clear();
    std::size_t cursor = 0, olderCursor = 0;
    const std::vector<ProcessHandle::ThreadTimes>& since = oldest_.empty() ? older_ : oldest_;
    for (const auto& now : threads) {
        const ProcessHandle::ThreadTimes* before = findThread(last_, now.tid, cursor);
        if (!before) continue; // a new thread: measured from the next period on
        const std::int64_t ran = now.ranNs - before->ranNs;
        const std::int64_t waited = now.waitedNs - before->waitedNs;
        if (ran < 0 || waited < 0) continue;
        most = std::max(most, ran);
        if (continued.count() > 0 && 2 * (ran + waited) >= continued.count()) {
            const ProcessHandle::ThreadTimes* earlier = findThread(since, now.tid, olderCursor);
            const std::int64_t lately = earlier && now.ranNs >= earlier->ranNs ? now.ranNs - earlier->ranNs : -1;
            ran_.push_back({ran, lately});
            mostReady = std::max(mostReady, ran);
            mostLately = std::max(mostLately, lately);
        }
    }
    std::int64_t demandedSum = 0;
    int demanding = 0;
    for (const auto& [ran, lately] : ran_) {
        const bool works = lately >= 0 && mostLately > 0 ? 10 * lately >= mostLately : 10 * ran >= mostReady;
        if (works) {
            demandedSum += ran;
            ++demanding;
        }
    }
    last_ = threads; // fits in the room the last reading had, unless threads were added
    if (++periods_ % kWindow == 0) {
        std::swap(oldest_, older_);
        older_ = threads;
    }
    const std::int64_t ran = demanding > 0 ? demandedSum / demanding : most;
    if (demanding > 0 && continued.count() > 0) {
        const double rate = std::clamp(static_cast<double>(ran) / static_cast<double>(continued.count()), 0.0, 1.0);
        rate_ = rate_ < 0 ? rate : 0.5 * rate_ + 0.5 * rate;
    }
    // A shortfall is owed whether the process slept or the machine gave it no more: what a thread gets on a busy
    // machine swings, and a lucky period is set against the lean ones around it rather than held back alone. An
    // excess is owed back up to a second's worth; a shortfall only up to what running freely makes up in a
    // second, so after a long busy spell the process runs over the request for no longer than that.
    const double shortfall = share_ * period - static_cast<double>(ran);
    const double over = share_ * period * kWindow;
    const double under = std::min(share_, 1.0 - share_) * period * kWindow;
    owed_ = std::clamp(owed_ + shortfall, -over, under);
    if (rate_ <= 0) return asked;
    const double wanted = share_ * period + kCatchUp * owed_;
    const double running = std::clamp(wanted / rate_, 0.0, period);
    return std::chrono::nanoseconds(static_cast<std::int64_t>(running));
}

struct ThreadSchedulerEngine::State {
    // One running duty cycle, queued as the work of both its steps. `cancelled` and the check-and-signal steps
    // share `mutex`, so once a cancel has returned no tick or stop step of this cycle signals the process again.
    struct Cycle final : DutyCycleQueue::Work, std::enable_shared_from_this<Cycle> {
        enum Step { tickStep, stopStep };
        Cycle(std::weak_ptr<State> state, std::shared_ptr<ProcessHandle> process, DutyCyclePercent percent)
            : state(std::move(state)), process(std::move(process)), percent(percent), loop(percent.value(), kPeriod) {
            threads.reserve(16);
        }
        void run(int step) override;

        const std::weak_ptr<State> state;
        const std::shared_ptr<ProcessHandle> process;
        const DutyCyclePercent percent;
        QueueClock::time_point origin;
        std::mutex mutex;
        bool cancelled = false;
        std::atomic<bool> armed{false};
        // Touched only by this cycle's steps, which run one after another on the queue's thread.
        std::uint64_t index = 0;
        DutyCycleLoop loop;
        std::vector<ProcessHandle::ThreadTimes> threads;
        std::int64_t progress = -1; // ran and waited, summed over the threads, at the last tick
        QueueClock::time_point continuedAt{};
        std::chrono::nanoseconds continued{0};
    };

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
        auto cycle = std::make_shared<Cycle>(self, process, *cap);
        cycle->origin = queue->now();
        pwmTimers[pid] = cycle;
        if (guard) guard->watch(*process);
        queue->schedule(cycle->origin, cycle, Cycle::tickStep);
    }

    void tick(const std::shared_ptr<Cycle>& cycle);
    void stop(Cycle& cycle);
};

void ThreadSchedulerEngine::State::Cycle::run(int step) {
    auto engine = state.lock();
    if (!engine) return;
    if (step == tickStep)
        engine->tick(shared_from_this());
    else
        engine->stop(*this);
}

void ThreadSchedulerEngine::State::tick(const std::shared_ptr<Cycle>& cycle) {
    {
        std::lock_guard cycleGuard(cycle->mutex);
        if (cycle->cancelled) return;
    }
    // What the threads ran in the period now ending decides how long the next one runs.
    const auto now = queue->now();
    if (cycle->armed.load()) cycle->continued = now - cycle->continuedAt; // no stop was sent
    const bool read = cycle->process->threadTimes(cycle->threads);
    // A process that has exited is a zombie until reaped and still takes signals, but its threads neither run
    // nor wait: only then is its end asked about, so a busy process costs no call for it.
    std::int64_t progress = 0;
    for (const auto& thread : cycle->threads) progress += thread.ranNs + thread.waitedNs;
    if ((!read || progress == cycle->progress) && cycle->process->hasEnded()) {
        removeDeadCycle(cycle);
        return;
    }
    cycle->progress = progress;
    const auto running = cycle->loop.next(cycle->continued, cycle->threads);
    bool gone = false;
    {
        std::lock_guard cycleGuard(cycle->mutex);
        if (cycle->cancelled) return;
        // Refused once the process is reaped (or no longer ours to signal).
        gone = !cycle->process->signal(SIGCONT);
        cycle->armed.store(!gone);
    }
    if (gone) {
        removeDeadCycle(cycle);
        return;
    }
    if (guard) guard->stillRunning();
    cycle->continuedAt = now;
    // Deadlines are absolute from the cycle's start, so lateness does not add up; a tick that ran more than a
    // period late skips to the next slot rather than bunching.
    std::uint64_t index = cycle->index;
    auto next = cycle->origin + kPeriod * static_cast<std::int64_t>(index + 1);
    if (next <= now) {
        index = static_cast<std::uint64_t>((now - cycle->origin) / kPeriod);
        next = cycle->origin + kPeriod * static_cast<std::int64_t>(index + 1);
    }
    cycle->index = index + 1;
    // A late tick shortens its running part rather than letting the stop fall into the next period. A running
    // part that fills the period sends no stop at all: the process could not get its share otherwise.
    const auto stopAt = now + running;
    if (stopAt < next) queue->schedule(stopAt, cycle, Cycle::stopStep);
    queue->schedule(next, cycle, Cycle::tickStep);
}

void ThreadSchedulerEngine::State::stop(Cycle& cycle) {
    std::lock_guard cycleGuard(cycle.mutex);
    if (cycle.cancelled) return;
    if (cycle.armed.exchange(false)) {
        cycle.process->signal(SIGSTOP);
        cycle.continued = queue->now() - cycle.continuedAt;
    }
}

ThreadSchedulerEngine::ThreadSchedulerEngine(std::shared_ptr<ProcessControl> control,
                                             std::shared_ptr<ResumeGuard> guard, std::unique_ptr<DutyCycleQueue> queue,
                                             std::shared_ptr<DesktopSession> desktop)
    : queue_(queue ? std::move(queue) : std::make_unique<DutyCycleQueue>()), desktop_(std::move(desktop)),
      state_(std::make_shared<State>()) {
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

std::vector<Pid> ThreadSchedulerEngine::desktopProcesses() {
    // Asked afresh each time: a window manager may have been replaced since.
    std::vector<Pid> pids = desktop_ ? desktop_->desktopProcesses() : std::vector<Pid>{};
    if (state_->control) {
        for (Pid own : state_->control->ownExecutableProcesses()) pids.push_back(own);
    }
    return pids;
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
