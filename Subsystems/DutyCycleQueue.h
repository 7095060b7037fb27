#pragma once
// Timed work for the duty cycles: one thread runs every item at its absolute deadline, in deadline order.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <queue>
#include <thread>
#include <vector>

namespace corvane {

class TimerThread;

class DutyCycleQueue {
public:
    using Clock = std::chrono::steady_clock;

    // What an item runs. Queued as a shared pointer with a step number, so re-arming a cycle's next step
    // copies a pointer and allocates nothing.
    class Work {
    public:
        virtual ~Work() = default;
        virtual void run(int step) = 0;
    };

    // Runs the work on its own thread on the monotonic clock; `thread` (may be null) prepares that thread.
    explicit DutyCycleQueue(std::shared_ptr<TimerThread> thread = nullptr);
    // A queue with no thread, on a clock of its own that starts at `start` and moves only in runUntil: tests
    // step through periods without waiting on real time.
    static std::unique_ptr<DutyCycleQueue> manual(Clock::time_point start = Clock::time_point{});
    ~DutyCycleQueue(); // drops pending work and joins the thread
    DutyCycleQueue(const DutyCycleQueue&) = delete;
    DutyCycleQueue& operator=(const DutyCycleQueue&) = delete;

    Clock::time_point now();
    void schedule(Clock::time_point deadline, std::shared_ptr<Work> work, int step);
    // A manual queue's: runs every item due by `end`, in deadline order, with the clock at each item's
    // deadline while it runs (items it schedules run too if due); the clock then reads `end`.
    void runUntil(Clock::time_point end);
    // Ends the thread; pending work is dropped. Must not be called from a work item.
    void shutdown();
    // Holds every item, due or not, and returns once none is running; resume runs what fell due meanwhile.
    // Neither may be called from a work item.
    void pause();
    void resume();

private:
    struct ManualClock {};
    explicit DutyCycleQueue(ManualClock, Clock::time_point start);

    struct Item {
        Clock::time_point deadline;
        std::uint64_t order;
        std::shared_ptr<Work> work;
        int step;
        bool operator>(const Item& other) const {
            return deadline != other.deadline ? deadline > other.deadline : order > other.order;
        }
    };
    // Room for this many pending items is made up front, so the cycle's steps do not allocate.
    static constexpr std::size_t kReserved = 64;
    void run(const std::shared_ptr<TimerThread>& thread);

    const bool manual_;
    Clock::time_point manualNow_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::priority_queue<Item, std::vector<Item>, std::greater<Item>> items_;
    std::uint64_t nextOrder_ = 0;
    bool stopping_ = false;
    bool paused_ = false;
    bool running_ = false; // a work item is running outside the lock
    std::condition_variable idle_;
    std::thread thread_;
};

} // namespace corvane
