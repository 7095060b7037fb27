#pragma once
// Timed work for the duty cycles: one thread runs every item at its absolute deadline, in deadline order.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <queue>
#include <thread>
#include <vector>

namespace corvane {

class DutyCycleQueue {
public:
    using Clock = std::chrono::steady_clock;

    DutyCycleQueue();
    ~DutyCycleQueue(); // drops pending work and joins the thread
    DutyCycleQueue(const DutyCycleQueue&) = delete;
    DutyCycleQueue& operator=(const DutyCycleQueue&) = delete;

    void schedule(Clock::time_point deadline, std::function<void()> work);
    // Ends the thread; pending work is dropped. Must not be called from a work item.
    void shutdown();
    // Holds every item, due or not, and returns once none is running; resume runs what fell due meanwhile.
    // Neither may be called from a work item.
    void pause();
    void resume();

private:
    struct Item {
        Clock::time_point deadline;
        std::uint64_t order;
        std::function<void()> work;
        bool operator>(const Item& other) const {
            return deadline != other.deadline ? deadline > other.deadline : order > other.order;
        }
    };
    void run();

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
