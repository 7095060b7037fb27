/*
 * Holds time still until a test sleeps on it, advances it or assigns current, so timed code runs
 * without real waiting.
 */
#pragma once

#include "Platform/Clock.h"

namespace corvane::testing {

class FakeClock final : public Clock {
public:
    TimePoint current = TimePoint{} + std::chrono::hours(24 * 365 * 50);
    TimePoint now() override { return current; }
    // Sleeping only moves the fake time on.
    void sleepFor(std::chrono::nanoseconds duration) override {
        current += std::chrono::duration_cast<std::chrono::system_clock::duration>(duration);
    }
    void advance(double seconds) {
        // The cast drops whatever is finer than the system clock's tick.
        current +=
            std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::duration<double>(seconds));
    }
};

} // namespace corvane::testing
