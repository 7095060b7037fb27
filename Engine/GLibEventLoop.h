#pragma once
// The event loop on a GLib main context: g_idle sources for posted work, g_timeout sources for timers.

#include "Engine/EventLoop.h"

typedef struct _GMainContext GMainContext;

namespace corvane {

class GLibEventLoop final : public EventLoop {
public:
    // nullptr means the default main context, the one the agent's main loop runs.
    explicit GLibEventLoop(GMainContext* context = nullptr);
    ~GLibEventLoop() override;
    GLibEventLoop(const GLibEventLoop&) = delete;
    GLibEventLoop& operator=(const GLibEventLoop&) = delete;

    void post(Task task) override;
    TimerId addRepeatingTimer(std::chrono::milliseconds interval, Task callback) override;
    void cancelTimer(TimerId id) override;
    void runUntil(const std::function<bool()>& done) override;

private:
    GMainContext* context_;
};

} // namespace corvane
