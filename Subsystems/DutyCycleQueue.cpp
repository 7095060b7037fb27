/*
 * Keeps timed work in a heap ordered by deadline and runs it with the mutex released, so an item
 * can schedule its own next step. The same heap is drained either by the worker thread in run or,
 * for a manual queue, by the caller of runUntil. Stopping and pausing are flags checked between
 * items, so neither interrupts one that is running.
 */
#include "Subsystems/DutyCycleQueue.h"

#include "Platform/TimerThread.h"

namespace corvane {

namespace {

template <typename Queue> Queue reserved(std::size_t size) {
    // A priority_queue cannot reserve, so the vector gets its capacity first and is then moved in
    // with it.
    std::vector<typename Queue::value_type> storage;
    storage.reserve(size);
    return Queue(typename Queue::value_compare(), std::move(storage));
}

} // namespace

DutyCycleQueue::DutyCycleQueue(std::shared_ptr<TimerThread> thread)
    : manual_(false), items_(reserved<decltype(items_)>(kReserved)) {
    thread_ = std::thread([this, thread = std::move(thread)] { run(thread); });
}

DutyCycleQueue::DutyCycleQueue(ManualClock, Clock::time_point start)
    : manual_(true), manualNow_(start), items_(reserved<decltype(items_)>(kReserved)) {}

std::unique_ptr<DutyCycleQueue> DutyCycleQueue::manual(Clock::time_point start) {
    return std::unique_ptr<DutyCycleQueue>(new DutyCycleQueue(ManualClock{}, start));
}

DutyCycleQueue::~DutyCycleQueue() { shutdown(); }

DutyCycleQueue::Clock::time_point DutyCycleQueue::now() {
    if (!manual_) return Clock::now();
    std::lock_guard guard(mutex_);
    return manualNow_;
}

void DutyCycleQueue::schedule(Clock::time_point deadline, std::shared_ptr<Work> work, int step) {
    {
        std::lock_guard guard(mutex_);
        if (stopping_) return;
        // The rising order number breaks ties: of two items with the same deadline, the one
        // scheduled first runs first.
        items_.push(Item{deadline, nextOrder_++, std::move(work), step});
    }
    wake_.notify_one();
}

void DutyCycleQueue::runUntil(Clock::time_point end) {
    if (!manual_) return;
    std::unique_lock lock(mutex_);
    while (!stopping_ && !paused_ && !items_.empty() && items_.top().deadline <= end) {
        Item item = std::move(const_cast<Item&>(items_.top()));
        items_.pop();
        // The clock never steps back: an item due at 5 that runs when the clock reads 10 still
        // sees 10.
        manualNow_ = std::max(manualNow_, item.deadline);
        lock.unlock();
        item.work->run(item.step);
        item.work.reset();
        lock.lock();
    }
    manualNow_ = std::max(manualNow_, end);
}

void DutyCycleQueue::shutdown() {
    {
        std::lock_guard guard(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    // The mutex must be free here, since the worker needs it to see the flag and leave. A second
    // call finds nothing to join.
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

void DutyCycleQueue::run(const std::shared_ptr<TimerThread>& thread) {
    if (thread) thread->prepareCurrentThread("pwmQueue");
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        if (items_.empty() || paused_) {
            wake_.wait(lock);
            continue;
        }
        // Copied because the top may change while the wait has the mutex released. Each wake-up
        // starts the loop again, so a newly scheduled earlier item is picked up.
        const auto deadline = items_.top().deadline;
        if (Clock::now() < deadline) {
            wake_.wait_until(lock, deadline);
            continue;
        }
        // top() is const, hence the cast. Moving empties only the work pointer; the deadline and
        // order that pop compares stay intact.
        Item item = std::move(const_cast<Item&>(items_.top()));
        items_.pop();
        running_ = true;
        lock.unlock();
        item.work->run(item.step);
        item.work.reset(); // outside the lock: the last reference may end a cycle
        lock.lock();
        running_ = false;
        idle_.notify_all();
    }
}

} // namespace corvane
