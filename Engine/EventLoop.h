#pragma once
// The main thread's event loop as the engine sees it: work posted from any thread runs on the
// main thread, and repeating timers fire there.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace corvane {

class EventLoop {
public:
    using Task = std::function<void()>;
    using TimerId = std::uint64_t;

    virtual ~EventLoop() = default;

    // Thread-safe; the task runs later on the main thread, never inside this call.
    virtual void post(Task task) = 0;
    // Called on the main thread; the callback fires there every interval until cancelled.
    virtual TimerId addRepeatingTimer(std::chrono::milliseconds interval, Task callback) = 0;
    virtual void cancelTimer(TimerId id) = 0;
    // Runs the loop on the calling (main) thread until done() holds; done() is checked between events.
    virtual void runUntil(const std::function<bool()>& done) = 0;
};

} // namespace corvane
