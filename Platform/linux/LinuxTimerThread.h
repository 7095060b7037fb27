#pragma once

#include "Platform/TimerThread.h"

namespace corvane {

// Timer slack of 1 ns and the lowest real-time priority where we have the right to it.
class LinuxTimerThread final : public TimerThread {
public:
    void prepareCurrentThread(const char* name) override;
};

} // namespace corvane
