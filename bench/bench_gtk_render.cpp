// The renderer on a dashboard-sized tree: a first render (every widget made) against re-renders
// of an unchanged tree and of a tree with one changed value, each followed by GTK's layout and
// drawing pass. Needs a display (run under xvfb-run); skips without one.
#include "GtkBenchSupport.h"
#include "UI/Gtk/GtkRenderer.h"

#include <benchmark/benchmark.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

using corvane::bench::displayReady;
using corvane::bench::drain;
using corvane::bench::Shown;

using namespace corvane::ui;

// Only the title and value differ between cards. The sparkline and the core count are fixed, so
// the four cards have the same shape.
Node card(const std::string& title, const std::string& value) {
    return vstack(
               {hstack({image("cpu").font(systemFont(12)).foreground(color(NamedColor::orange)),
                        text(title).font(textStyle(TextStyleKind::caption2)).foreground(color(NamedColor::secondary)),
                        spacer()}),
                text(value).font(systemFont(18, FontWeight::bold, FontDesign::rounded)),
                strokedPath({{0, 1}, {0.3, 0.4}, {0.6, 0.7}, {1, 0.2}}, 1.5).frame({.height = 14, .fillsWidth = true}),
                text("10 Cores").font(systemFont(9)).foreground(color(NamedColor::secondary))},
               4, Alignment::leading)
        .padding(8)
        .background(color(NamedColor::controlBackground))
        .cornerRadius(6);
}

// About the size of the dashboard: a header, a tab bar, four cards, controls and 25 process rows.
Node dashboard(const std::string& watts) {
    std::vector<Node> tabs, rows;
    for (int i = 0; i < 8; ++i)
        tabs.push_back(button(hstack({image("bolt.fill"), text("Tab " + std::to_string(i))}, 4).padding(5, 8), [] {}));
    for (int i = 0; i < 25; ++i) {
        // Row i is keyed 1000 + i, so the 25 rows carry "1000" to "1024" in every build, and the
        // memory text runs from 0 to 288 MB in steps of 12. Nothing here varies between two calls.
        rows.push_back(
            hstack(
                {text("process " + std::to_string(i)).singleLine(), spacer(),
                 text(std::to_string(i * 12) + " MB").font(systemFont(11, FontWeight::regular, FontDesign::monospaced)),
                 button("Pin E-Core", [] {}).bordered()},
                6)
                .padding(4, 6)
                .background(color(NamedColor::controlBackground, 0.5))
                .keyed(std::to_string(1000 + i)));
    }
    // The watts string is the function's only input and lands in a single text, so trees built
    // with "12.3 W" and "12.4 W" differ in that one value. The re-render cases depend on this.
    return vstack(
        {hstack(
             {image("bolt.shield.fill"), text("Corvane"), spacer(), button(image("power"), [] {}).help("Quit Corvane")},
             8)
             .padding(8, 12),
         divider(), scrollArea(hstack(std::move(tabs), 4), Axis::horizontal, false), divider(),
         scrollArea(
             vstack({hstack({text("System Healthy & Optimized"), spacer(), text(watts)}).padding(10),
                     grid({card("CPU", "12.5%"), card("RAM", "45.0%"), card("SSD", "1.20 TBW"), card("Battery", "80%")},
                          2, 10),
                     hstack({slider(80, 50, 100, 5, [](double) {}), text("80%")}, 8), vstack(std::move(rows), 4)},
                    12, Alignment::leading))
             .frame({.width = 480, .height = 440})});
}

// Needs no display. The render benchmarks also build their tree inside the timed loop, so this
// figure is the part of their time spent before the renderer starts.
void BM_BuildTreeOnly(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(dashboard("12.3 W"));
}
BENCHMARK(BM_BuildTreeOnly);

void BM_FirstRender(benchmark::State& state) {
    if (!displayReady()) return state.SkipWithError("no display: run under xvfb-run");
    for (auto _ : state) {
        // Made anew in each pass, so no earlier tree is there to compare with. Shown and the
        // renderer are also destroyed inside the loop, in that order, and this counts in the time.
        gtk::GtkRenderer renderer;
        Shown shown(renderer.render(dashboard("12.3 W")));
        // Overwritten in each pass, so the report shows the last pass's count, not a sum.
        state.counters["mutations"] = static_cast<double>(renderer.mutationCount());
    }
}
BENCHMARK(BM_FirstRender)->Unit(benchmark::kMicrosecond);

void BM_ReRender(benchmark::State& state, bool changeOneValue) {
    if (!displayReady()) return state.SkipWithError("no display: run under xvfb-run");
    gtk::GtkRenderer renderer;
    Shown shown(renderer.render(dashboard("12.3 W")));
    // Read after the untimed first render, so making the widgets is left out of the count.
    const std::uint64_t before = renderer.mutationCount();
    long renders = 0;
    for (auto _ : state) {
        // The first render showed 12.3, so passes 0, 2, 4 send 12.4 and passes 1, 3, 5 send 12.3:
        // each differs from the one before. With changeOneValue false, it stays 12.3 throughout.
        const bool odd = changeOneValue && (renders++ % 2 == 0);
        renderer.render(dashboard(odd ? "12.4 W" : "12.3 W"));
        drain();
    }
    // The mean over all passes: 300 mutations in 100 passes give 3.
    state.counters["mutations_per_render"] = benchmark::Counter(static_cast<double>(renderer.mutationCount() - before) /
                                                                static_cast<double>(state.iterations()));
}
BENCHMARK_CAPTURE(BM_ReRender, Unchanged, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ReRender, OneValueChanged, true)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
