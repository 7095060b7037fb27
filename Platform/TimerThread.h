#pragma once
// What a thread that sends time-critical signals asks of the platform.

namespace corvane {

class TimerThread {
public:
    virtual ~TimerThread() = default;
    // Called on the thread itself before its first wait: names it and makes its wake-ups land on time.
    virtual void prepareCurrentThread(const char* name) = 0;
};

} // namespace corvane
