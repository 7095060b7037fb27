// The popover open on the threads tab with 25 process rows, on an engine over fixed fakes; needs a
// display (run under xvfb-run) and skips without one.
//   rerender_after_refresh  a full refresh that changes nothing, then the render: widget changes per
//                           render (none expected) and its time, beside a first render of the same
//                           tab measured in the same run
//   keystroke_to_frame      one character typed into the filter (a key press and release sent to the
//                           popover): time until the coalesced render has run and the frame clock
//                           has painted, beside a bare redraw of the same window (queue_draw to paint);
//                           each 60 ms after the last frame, as typed keys come; clearing the whole
//                           field (select-all, then Backspace: all 25 rows come back) is reported apart
//   renewal_to_frame        the live list renewed as on a busy machine (every row's figures changed,
//                           neighbours swapped, 0 or 5 processes replaced by new ones): the process's
//                           CPU time from the refresh to the painted frame, beside a bare redraw's
#include "GtkBenchSupport.h"
#include "bench/BenchSupport.h"
#include "Engine/CorvaneEngine.h"
#include "UI/Gtk/GtkRenderer.h"
#include "UI/Gtk/PopoverWindow.h"
#include "UI/Views/PopoverView.h"
#include "tests/fakes/FakePlatformEngines.h"
#include "tests/fakes/FakeServices.h"

#include <benchmark/benchmark.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <numeric>
#include <time.h>
#include <string>
#include <vector>

namespace {

using corvane::bench::BenchEngine;
using corvane::bench::displayReady;
using corvane::bench::drain;
using corvane::bench::Shown;

using namespace corvane;
using Clock = std::chrono::steady_clock;

double millisSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::shared_ptr<testing::FakePlatformEngines> busyThreadsMachine() {
    auto platform = std::make_shared<testing::FakePlatformEngines>();
    platform->processes = bench::busyProcesses();
    return platform;
}

struct ThreadsTab {
    std::shared_ptr<testing::FakePlatformEngines> platform = busyThreadsMachine();
    BenchEngine bench{testing::fakeServices(platform, nullptr, nullptr)};
    CorvaneEngine* engine = bench.engine.get();

    ThreadsTab() { engine->setSelectedTab(CorvaneTab::scheduler); }
    ui::Node tree() { return ui::popoverView(*engine, {}); }
};

void BM_RerenderAfterRefresh(benchmark::State& state) {
    if (!displayReady()) return state.SkipWithError("no display: run under xvfb-run");
    ThreadsTab tab;
    // The peer: first renders of the same tab, every widget made, laid out and drawn.
    double firstRenderMs = 0;
    constexpr int kFirstRenders = 5;
    for (int i = 0; i < kFirstRenders; ++i) {
        ui::gtk::GtkRenderer renderer;
        const auto start = Clock::now();
        Shown shown(renderer.render(tab.tree()));
        firstRenderMs += millisSince(start) / kFirstRenders;
    }

    ui::gtk::GtkRenderer renderer;
    Shown shown(renderer.render(tab.tree()));
    const std::uint64_t before = renderer.mutationCount();
    double totalMs = 0;
    for (auto _ : state) {
        tab.engine->refreshAll();
        const auto start = Clock::now();
        renderer.render(tab.tree());
        drain();
        totalMs += millisSince(start);
    }
    const auto renders = static_cast<double>(state.iterations());
    state.counters["mutations_per_render"] = static_cast<double>(renderer.mutationCount() - before) / renders;
    state.counters["render_ms"] = totalMs / renders;
    state.counters["peer_first_render_ms"] = firstRenderMs;
    state.counters["ratio_vs_first_render"] = firstRenderMs > 0 ? totalMs / renders / firstRenderMs : 0;
    tab.platform->clearCalls();
}
BENCHMARK(BM_RerenderAfterRefresh)->Name("rerender_after_refresh")->Unit(benchmark::kMicrosecond);

GtkWidget* findEntry(GtkWidget* widget) {
    if (GTK_IS_ENTRY(widget)) return widget;
    if (!GTK_IS_CONTAINER(widget)) return nullptr;
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    GtkWidget* found = nullptr;
    for (GList* child = children; child && !found; child = child->next) found = findEntry(GTK_WIDGET(child->data));
    g_list_free(children);
    return found;
}

GtkWidget* popoverWindow() {
    GtkWidget* found = nullptr;
    GList* list = gtk_window_list_toplevels();
    for (GList* item = list; item; item = item->next) {
        const char* title = gtk_window_get_title(GTK_WINDOW(item->data));
        if (title && std::string(title) == "Corvane") found = GTK_WIDGET(item->data);
    }
    g_list_free(list);
    return found;
}

struct PaintCounter {
    std::uint64_t paints = 0;
    static void onAfterPaint(GdkFrameClock*, gpointer data) { ++static_cast<PaintCounter*>(data)->paints; }
};

// Turns the main loop for a while: keys come some time after the last frame, as typing does, and
// the frame clock is idle then rather than waiting out a frame interval.
void idleFor(std::chrono::milliseconds pause) {
    const auto until = Clock::now() + pause;
    while (Clock::now() < until) {
        if (!gtk_main_iteration_do(FALSE)) g_usleep(500);
    }
}

// Turns the main loop until the frame clock has painted once more; false after a second without.
bool untilPainted(PaintCounter& counter) {
    const std::uint64_t before = counter.paints;
    const auto giveUp = Clock::now() + std::chrono::seconds(1);
    while (counter.paints == before) {
        if (Clock::now() > giveUp) return false;
        gtk_main_iteration_do(FALSE);
    }
    return true;
}

constexpr std::chrono::milliseconds kBetweenKeys{60};

// A key press and its release, delivered as the display would: to the toplevel, which passes them to
// the focused field's input method. Typing this way also holds the caret's blinking, as real typing
// does; a blink frame painted just before a key would make the frame clock wait a refresh interval.
bool pressKey(GtkWidget* window, guint keyval, GdkModifierType modifiers = GdkModifierType(0)) {
    GdkDisplay* display = gtk_widget_get_display(window);
    GdkKeymapKey* keys = nullptr;
    gint count = 0;
    if (!gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), keyval, &keys, &count) || count == 0)
        return false;
    GdkDevice* keyboard = gdk_seat_get_keyboard(gdk_display_get_default_seat(display));
    for (GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
        GdkEvent* event = gdk_event_new(type);
        event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(window)));
        event->key.send_event = TRUE;
        event->key.time = GDK_CURRENT_TIME;
        event->key.state = modifiers;
        event->key.keyval = keyval;
        event->key.hardware_keycode = static_cast<guint16>(keys[0].keycode);
        event->key.group = static_cast<guint8>(keys[0].group);
        if (keyboard) gdk_event_set_device(event, keyboard);
        gtk_main_do_event(event);
        gdk_event_free(event);
    }
    g_free(keys);
    return true;
}

void BM_KeystrokeToFrame(benchmark::State& state) {
    if (!displayReady()) return state.SkipWithError("no display: run under xvfb-run");
    ThreadsTab tab;
    ui::PopoverWindow popover(*tab.engine, [&tab] { return tab.tree(); });
    popover.showAt(ScreenPosition{300, 30});
    GtkWidget* window = popoverWindow();
    GtkWidget* entry = window ? findEntry(window) : nullptr;
    if (!entry) return state.SkipWithError("the threads tab shows no filter field");
    idleFor(std::chrono::milliseconds(500));
    GdkFrameClock* clock = gtk_widget_get_frame_clock(window);
    if (!clock) return state.SkipWithError("the popover has no frame clock");
    PaintCounter counter;
    const gulong handler = g_signal_connect(clock, "after-paint", G_CALLBACK(&PaintCounter::onAfterPaint), &counter);
    gtk_widget_grab_focus(entry);

    // Types the name of the rows letter by letter, then clears the field, over and over: each
    // step changes which rows match.
    const std::string typed = "process helper (renderer) 1";
    std::vector<double> keystrokes, clears, peers;
    bool lost = false, typedAll = true;
    for (auto _ : state) {
        state.PauseTiming();
        const int length = gtk_entry_get_text_length(GTK_ENTRY(entry));
        const bool clearing = length == static_cast<int>(typed.size());
        // Clearing is select-all, then Backspace: the selection's own frame comes before the timing.
        if (clearing) {
            typedAll &= pressKey(window, GDK_KEY_a, GDK_CONTROL_MASK);
            lost |= !untilPainted(counter);
        }
        idleFor(kBetweenKeys);
        state.ResumeTiming();
        const auto start = Clock::now();
        const guint key = clearing ? GDK_KEY_BackSpace : gdk_unicode_to_keyval(static_cast<guchar>(typed[length]));
        typedAll &= pressKey(window, key);
        lost |= !untilPainted(counter);
        const double keystroke = millisSince(start);
        typedAll &= gtk_entry_get_text_length(GTK_ENTRY(entry)) == (clearing ? 0 : length + 1);
        state.SetIterationTime(keystroke / 1000);
        (clearing ? clears : keystrokes).push_back(keystroke);

        state.PauseTiming();
        idleFor(kBetweenKeys);
        const auto peerStart = Clock::now();
        gtk_widget_queue_draw(window);
        lost |= !untilPainted(counter);
        peers.push_back(millisSince(peerStart));
        state.ResumeTiming();
    }
    g_signal_handler_disconnect(clock, handler);
    if (lost) return state.SkipWithError("a frame did not come within a second");
    if (!typedAll) return state.SkipWithError("a key press did not change the filter as typing would");
    auto mean = [](const std::vector<double>& v) { return std::accumulate(v.begin(), v.end(), 0.0) / v.size(); };
    std::sort(keystrokes.begin(), keystrokes.end());
    state.counters["keystroke_ms"] = mean(keystrokes);
    state.counters["keystroke_median_ms"] = keystrokes[keystrokes.size() / 2];
    state.counters["keystroke_p95_ms"] = keystrokes[keystrokes.size() * 95 / 100];
    state.counters["keystroke_max_ms"] = keystrokes.back();
    // Clearing the field brings every row back: the rows it had hidden are shown again.
    if (!clears.empty()) state.counters["clear_to_25_rows_ms"] = mean(clears);
    state.counters["peer_redraw_ms"] = mean(peers);
    state.counters["ratio_vs_redraw"] = mean(peers) > 0 ? mean(keystrokes) / mean(peers) : 0;
    state.counters["text_kept"] = tab.engine->processSearchText() == gtk_entry_get_text(GTK_ENTRY(entry)) ? 1 : 0;
}
BENCHMARK(BM_KeystrokeToFrame)
    ->Name("keystroke_to_frame")
    ->UseManualTime()
    ->Iterations(100)
    ->Unit(benchmark::kMillisecond);

double cpuMillis() {
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// Turns the main loop, sleeping while it has nothing to do, until the frame clock has painted once
// more; false after a second without. Nothing spins, so the process's CPU time is the work alone.
bool untilPaintedIdle(PaintCounter& counter) {
    const std::uint64_t before = counter.paints;
    const auto giveUp = Clock::now() + std::chrono::seconds(1);
    const guint timeout = g_timeout_add(
        1000, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    while (counter.paints == before && Clock::now() < giveUp) gtk_main_iteration_do(TRUE);
    g_source_remove(timeout);
    return counter.paints != before;
}

// One renewal of the live list as a busy machine gives it: every row's figures changed, `new` of the
// 25 processes ended and as many new ones started (new pids and names), the order changed. The CPU
// time of the process from the engine's refresh to the painted frame, in the shown popover (render,
// layout, drawing); beside the CPU time of a bare redraw of the same window.
void BM_RenewalToFrame(benchmark::State& state) {
    if (!displayReady()) return state.SkipWithError("no display: run under xvfb-run");
    const auto replaced = static_cast<int>(state.range(0));
    ThreadsTab tab;
    ui::PopoverWindow popover(*tab.engine, [&tab] { return tab.tree(); });
    popover.showAt(ScreenPosition{300, 30});
    GtkWidget* window = popoverWindow();
    if (!window) return state.SkipWithError("the popover did not open");
    idleFor(std::chrono::milliseconds(500));
    GdkFrameClock* clock = gtk_widget_get_frame_clock(window);
    if (!clock) return state.SkipWithError("the popover has no frame clock");
    PaintCounter counter;
    const gulong handler = g_signal_connect(clock, "after-paint", G_CALLBACK(&PaintCounter::onAfterPaint), &counter);
    Pid nextPid = 5000;
    std::uint64_t round = 0;
    std::vector<double> renewals, peers;
    bool lost = false;
    for (auto _ : state) {
        state.PauseTiming();
        ++round;
        auto& processes = tab.platform->processes;
        for (auto& process : processes) process.physicalFootprintBytes += 100'000 + round % 7 * 50'000;
        for (int i = 0; i < replaced; ++i) {
            auto& process = processes[(round * 7 + static_cast<std::uint64_t>(i) * 5) % processes.size()];
            process.pid = nextPid++;
            process.name = "cc1plus " + std::to_string(process.pid);
        }
        // A few neighbours change places, as growing processes pass each other.
        for (std::size_t i = round % 3; i + 1 < processes.size(); i += 6) std::swap(processes[i], processes[i + 1]);
        idleFor(kBetweenKeys);
        state.ResumeTiming();
        const double start = cpuMillis();
        tab.engine->refreshProcesses();
        lost |= !untilPaintedIdle(counter);
        const double renewal = cpuMillis() - start;
        state.SetIterationTime(renewal / 1000);
        renewals.push_back(renewal);

        state.PauseTiming();
        idleFor(kBetweenKeys);
        const double peerStart = cpuMillis();
        gtk_widget_queue_draw(window);
        lost |= !untilPaintedIdle(counter);
        peers.push_back(cpuMillis() - peerStart);
        state.ResumeTiming();
    }
    g_signal_handler_disconnect(clock, handler);
    tab.platform->clearCalls();
    if (lost) return state.SkipWithError("a frame did not come within a second");
    auto mean = [](const std::vector<double>& v) { return std::accumulate(v.begin(), v.end(), 0.0) / v.size(); };
    state.counters["renewal_cpu_ms"] = mean(renewals);
    state.counters["peer_redraw_cpu_ms"] = mean(peers);
    state.counters["ratio_vs_redraw"] = mean(peers) > 0 ? mean(renewals) / mean(peers) : 0;
}
BENCHMARK(BM_RenewalToFrame)
    ->Name("renewal_to_frame")
    ->ArgName("new_processes")
    ->Arg(0)
    ->Arg(5)
    ->UseManualTime()
    ->Iterations(60)
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
