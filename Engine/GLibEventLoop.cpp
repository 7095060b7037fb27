#include "Engine/GLibEventLoop.h"

#include <glib.h>

#include <mutex>
#include <utility>

namespace corvane {

namespace {

gboolean runOnce(gpointer data) {
    auto* task = static_cast<EventLoop::Task*>(data);
    (*task)();
    return G_SOURCE_REMOVE;
}

gboolean runRepeating(gpointer data) {
    auto* task = static_cast<EventLoop::Task*>(data);
    (*task)();
    return G_SOURCE_CONTINUE;
}

void deleteTask(gpointer data) { delete static_cast<EventLoop::Task*>(data); }

std::mutex installedLoopMutex;
std::shared_ptr<EventLoop>& installedLoop() {
    static std::shared_ptr<EventLoop> loop;
    return loop;
}

} // namespace

GLibEventLoop::GLibEventLoop(GMainContext* context)
    : context_(g_main_context_ref(context != nullptr ? context : g_main_context_default())) {}

GLibEventLoop::~GLibEventLoop() { g_main_context_unref(context_); }

void GLibEventLoop::post(Task task) {
    // An attached idle source wakes the context from any thread; g_main_context_invoke would run
    // the task inline when called on the owning thread.
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source, runOnce, new Task(std::move(task)), deleteTask);
    g_source_attach(source, context_);
    g_source_unref(source);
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

std::shared_ptr<EventLoop> mainEventLoop() {
    std::lock_guard lock(installedLoopMutex);
    auto& loop = installedLoop();
    if (!loop) loop = std::make_shared<GLibEventLoop>();
    return loop;
}

void installMainEventLoop(std::shared_ptr<EventLoop> loop) {
    std::lock_guard lock(installedLoopMutex);
    installedLoop() = std::move(loop);
}

} // namespace corvane
