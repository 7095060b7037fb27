#include "Subsystems/DutyCycleQueue.h"

#include <pthread.h>
#include <sched.h>
#include <sys/prctl.h>

namespace corvane {

DutyCycleQueue::DutyCycleQueue() : thread_([this] { run(); }) {}

DutyCycleQueue::~DutyCycleQueue() { shutdown(); }

void DutyCycleQueue::schedule(Clock::time_point deadline, std::function<void()> work) {
    {
        std::lock_guard guard(mutex_);
        if (stopping_) return;
        items_.push(Item{deadline, nextOrder_++, std::move(work)});
    }
    wake_.notify_one();
}

void DutyCycleQueue::shutdown() {
    {
        std::lock_guard guard(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable()) thread_.join();
    std::lock_guard guard(mutex_);
    while (!items_.empty()) items_.pop();
}

void DutyCycleQueue::pause() {
    std::unique_lock lock(mutex_);
    paused_ = true;
    idle_.wait(lock, [this] { return !running_; });
}

void DutyCycleQueue::resume() {
    {
        std::lock_guard guard(mutex_);
        paused_ = false;
    }
    wake_.notify_one();
}

void DutyCycleQueue::run() {
    // Signals must land close to their nominal times; the default 50 us slack would blur the short phases.
    prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
    prctl(PR_SET_NAME, "pwmQueue", 0, 0, 0);
    // The stop and continue signals are late by milliseconds whenever this thread must wait for a CPU, often
    // behind the very process it caps. It sleeps nearly all the time, so the lowest real-time priority costs
    // others nothing; without the right to it we keep the ordinary policy.
    const sched_param realtime{1};
    pthread_setschedparam(pthread_self(), SCHED_FIFO, &realtime);
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        if (items_.empty() || paused_) {
            wake_.wait(lock);
            continue;
        }
        const auto deadline = items_.top().deadline;
        if (Clock::now() < deadline) {
            wake_.wait_until(lock, deadline);
            continue;
        }
        auto work = std::move(const_cast<Item&>(items_.top()).work);
        items_.pop();
        running_ = true;
        lock.unlock();
        work();
        lock.lock();
        running_ = false;
        idle_.notify_all();
    }
}

} // namespace corvane
