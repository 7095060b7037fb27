#pragma once
// The event loop on a GLib main context: posted work waits for a source of our own that the
// poster wakes, timers are g_timeout sources. Construct it on the thread that runs the context.

#include "Engine/EventLoop.h"

typedef struct _GMainContext GMainContext;
typedef struct _GSource GSource;

namespace corvane {

struct GLibPostedQueue;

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
    std::shared_ptr<GLibPostedQueue> posted_;
    GSource* wakeSource_ = nullptr;
};

} // namespace corvane
