#include "Engine/GLibEventLoop.h"

#include <glib-unix.h>
#include <glib.h>

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <deque>
#include <mutex>
#include <utility>

namespace corvane {

// Other threads never touch GLib: they queue under our own lock and wake the context through an
// eventfd that a source made on the main thread watches.
struct GLibPostedQueue {
    std::mutex mutex;
    std::deque<EventLoop::Task> tasks;
    int wakeFd = -1;
};

namespace {

gboolean runPosted(gint fd, GIOCondition, gpointer data) {
    auto* queue = static_cast<GLibPostedQueue*>(data);
    std::uint64_t count = 0;
    while (::read(fd, &count, sizeof count) < 0 && errno == EINTR) {}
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
    posted_->wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (posted_->wakeFd >= 0) {
        wakeSource_ = g_unix_fd_source_new(posted_->wakeFd, G_IO_IN);
        g_source_set_callback(wakeSource_, G_SOURCE_FUNC(runPosted),
                              posted_.get(), nullptr);
        g_source_attach(wakeSource_, context_);
    }
}

GLibEventLoop::~GLibEventLoop() {
    if (wakeSource_ != nullptr) {
        g_source_destroy(wakeSource_);
        g_source_unref(wakeSource_);
    }
    if (posted_->wakeFd >= 0) ::close(posted_->wakeFd);
    g_main_context_unref(context_);
}

void GLibEventLoop::post(Task task) {
    {
        std::lock_guard lock(posted_->mutex);
        posted_->tasks.push_back(std::move(task));
    }
    const std::uint64_t one = 1;
    while (::write(posted_->wakeFd, &one, sizeof one) < 0 && errno == EINTR) {}
}

EventLoop::TimerId GLibEventLoop::addRepeatingTimer(std::chrono::milliseconds interval, Task callback) {
    GSource* source = g_timeout_source_new(static_cast<guint>(interval.count()));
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
        g_main_context_iteration(context_, TRUE);
    }
    g_main_context_pop_thread_default(context_);
}

} // namespace corvane
