/*
 * Gives callers the time and a sleep through one replaceable interface.
 */
#pragma once

#include "Models/CorvaneTypes.h"

#include <chrono>
#include <thread>

namespace corvane {

class Clock {
public:
    virtual ~Clock() = default;
    virtual TimePoint now() = 0;
    // Blocks the calling thread unless overridden; SystemClock keeps this default.
    virtual void sleepFor(std::chrono::nanoseconds duration) { std::this_thread::sleep_for(duration); }
};

class SystemClock final : public Clock {
public:
    TimePoint now() override { return std::chrono::system_clock::now(); }
};

} // namespace corvane
