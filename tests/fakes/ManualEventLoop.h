#pragma once
// A main loop driven by the test on virtual time: posted work runs when the test pumps, timers
// fire when the test advances the clock. The thread that constructs it is the main thread.

#include "Engine/EventLoop.h"

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

namespace corvane::testing {

class ManualEventLoop final : public EventLoop {
public:
    std::thread::id mainThread = std::this_thread::get_id();

    void post(Task task) override {
        {
            std::lock_guard lock(mutex_);
            posted_.push_back(std::move(task));
        }
        wake_.notify_all();
    }

    TimerId addRepeatingTimer(std::chrono::milliseconds interval, Task callback) override {
        const TimerId id = ++lastTimer_;
        timers_[id] = Timer{interval, now_ + interval, std::move(callback)};
        return id;
    }

    void cancelTimer(TimerId id) override { timers_.erase(id); }

    void runUntil(const std::function<bool()>& done) override {
        while (!done()) {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [&] { return !posted_.empty(); });
            lock.unlock();
            runPending();
        }
    }

    // Runs everything posted so far, and whatever that posts in turn.
    void runPending() {
        for (;;) {
            Task task;
            {
                std::lock_guard lock(mutex_);
                if (posted_.empty()) return;
                task = std::move(posted_.front());
                posted_.pop_front();
            }
            task();
        }
    }

    // Moves virtual time forward, firing due timers in time order, each followed by the work it posted.
    void advance(std::chrono::milliseconds span) {
        const auto end = now_ + span;
        for (;;) {
            auto next = timers_.end();
            for (auto it = timers_.begin(); it != timers_.end(); ++it) {
                if (it->second.due <= end && (next == timers_.end() || it->second.due < next->second.due)) next = it;
            }
            if (next == timers_.end()) break;
            now_ = next->second.due;
            next->second.due += next->second.interval;
            Task callback = next->second.callback;
            callback();
            runPending();
        }
        now_ = end;
        runPending();
    }

    std::size_t activeTimers() const { return timers_.size(); }
    // Virtual time since the loop was made.
    std::chrono::milliseconds elapsed() const { return now_; }

private:
    struct Timer {
        std::chrono::milliseconds interval{};
        std::chrono::milliseconds due{};
        Task callback;
    };
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Task> posted_;
    std::map<TimerId, Timer> timers_;
    TimerId lastTimer_ = 0;
    std::chrono::milliseconds now_{0};
};

} // namespace corvane::testing
