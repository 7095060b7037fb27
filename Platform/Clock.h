#pragma once

#include "Models/CorvaneTypes.h"

namespace corvane {

class Clock {
public:
    virtual ~Clock() = default;
    virtual TimePoint now() = 0;
};

class SystemClock final : public Clock {
public:
    TimePoint now() override { return std::chrono::system_clock::now(); }
};

} // namespace corvane
