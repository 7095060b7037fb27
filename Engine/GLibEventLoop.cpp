/*
 * Carries tasks from any thread to the thread that iterates a GLib context. Posting puts a task in
 * a locked queue and wakes the context; GLib then asks a custom source whether the queue has work
 * and dispatches it, which drains the queue. Repeating timers are separate timeout sources on the
 * same context, and runUntil iterates that context until its condition holds.
 */
#include "Engine/GLibEventLoop.h"

#include <glib.h>

#include <deque>
#include <mutex>
#include <utility>

namespace corvane {

// Other threads touch GLib only to wake the context (g_main_context_wakeup, which is thread-safe);
// the work itself waits under our own lock until a source on the main thread takes it.
struct GLibPostedQueue {
    std::mutex mutex;
    std::deque<EventLoop::Task> tasks;

    bool hasWork() {
        std::lock_guard lock(mutex);
        return !tasks.empty();
    }
};

namespace {

struct PostedSource {
    // GLib handles this as a plain GSource, so the base must stay the first member for the casts
    // back to PostedSource to hold.
    GSource source;
    GLibPostedQueue* queue;
};

gboolean postedPrepare(GSource* source, gint* timeout) {
    *timeout = -1;
    return reinterpret_cast<PostedSource*>(source)->queue->hasWork();
}

gboolean postedCheck(GSource* source) { return reinterpret_cast<PostedSource*>(source)->queue->hasWork(); }

gboolean postedDispatch(GSource* source, GSourceFunc, gpointer) {
    auto* queue = reinterpret_cast<PostedSource*>(source)->queue;
    // The lock covers only the taking of a task, so a running task can post again without
    // deadlock; what it posts runs in this same dispatch.
    for (;;) {
        EventLoop::Task task;
        {
            std::lock_guard lock(queue->mutex);
            if (queue->tasks.empty()) break;
            task = std::move(queue->tasks.front());
            queue->tasks.pop_front();
        }
        task();
    }
    return G_SOURCE_CONTINUE;
}

GSourceFuncs postedSourceFuncs = {postedPrepare, postedCheck, postedDispatch, nullptr, nullptr, nullptr};

gboolean runRepeating(gpointer data) {
    auto* task = static_cast<EventLoop::Task*>(data);
    (*task)();
    return G_SOURCE_CONTINUE;
}

void deleteTask(gpointer data) { delete static_cast<EventLoop::Task*>(data); }

} // namespace

GLibEventLoop::GLibEventLoop(GMainContext* context)
    : context_(g_main_context_ref(context != nullptr ? context : g_main_context_default())),
      posted_(std::make_shared<GLibPostedQueue>()) {
    wakeSource_ = g_source_new(&postedSourceFuncs, sizeof(PostedSource));
    reinterpret_cast<PostedSource*>(wakeSource_)->queue = posted_.get();
    g_source_attach(wakeSource_, context_);
}

GLibEventLoop::~GLibEventLoop() {
    // The source holds a raw pointer to the queue, so it must be destroyed before posted_ is
    // released, which happens after this body.
    g_source_destroy(wakeSource_);
    g_source_unref(wakeSource_);
    g_main_context_unref(context_);
}

void GLibEventLoop::post(Task task) {
    {
        std::lock_guard lock(posted_->mutex);
        posted_->tasks.push_back(std::move(task));
    }
    g_main_context_wakeup(context_);
}

EventLoop::TimerId GLibEventLoop::addRepeatingTimer(std::chrono::milliseconds interval, Task callback) {
    GSource* source = g_timeout_source_new(static_cast<guint>(interval.count()));
    // The source owns this heap copy of the callback and frees it through deleteTask once the
    // timer is cancelled.
    g_source_set_callback(source, runRepeating, new Task(std::move(callback)), deleteTask);
    const guint id = g_source_attach(source, context_);
    g_source_unref(source);
    return id;
}

void GLibEventLoop::cancelTimer(TimerId id) {
    if (GSource* source = g_main_context_find_source_by_id(context_, static_cast<guint>(id))) {
        g_source_destroy(source);
    }
}

void GLibEventLoop::runUntil(const std::function<bool()>& done) {
    g_main_context_push_thread_default(context_);
    while (!done()) {
        // Blocks until a source is ready or the context is woken, so a change in what done()
        // returns goes unnoticed until then.
        g_main_context_iteration(context_, TRUE);
    }
    g_main_context_pop_thread_default(context_);
}

} // namespace corvane
