/*
 * Builds the memory tab from the engine's memory, wear and leak readings. The arithmetic behind
 * the allocation bar sits apart from its drawing, in allocationBarShares, which has external
 * linkage while the card builders are private to this file. Data flows one way into the cards; the
 * purge and throttle buttons go the other way, calling the engine through raw pointers held in
 * their callbacks. The engine must therefore outlive the returned tree.
 */
#include "UI/Views/MemoryNANDView.h"

#include "Models/FormattedText.h"
#include "Engine/CorvaneEngine.h"
#include "UI/Views/LegendItem.h"
#include "UI/Views/TabSection.h"

#include <algorithm>

namespace corvane::ui {

using namespace tabs;

// With 16e9 bytes in total, 2e9 wired, 6e9 active and 4e9 compressed, the result is 0.125, 0.375,
// 0.25 and a rest of 0.25.
std::array<double, 4> allocationBarShares(const SystemMemoryTelemetry& memory) {
    // The floor of 1 keeps the divisions defined when the total is 0. If the other counters are 0
    // too, the shares are 0, 0, 0 and 1, so the rest takes the whole bar.
    const double total = std::max(static_cast<double>(memory.totalRAMBytes), 1.0);
    const double wired = static_cast<double>(memory.wiredBytes) / total;
    const double active = static_cast<double>(memory.activeBytes) / total;
    const double compressed = static_cast<double>(memory.compressedBytes) / total;
    // The three counters can add up to more than the total: 0.5 + 0.4 + 0.2 leaves -0.1, which
    // becomes 0. Only the rest is clamped; the other shares are returned as computed and may then
    // sum to more than 1.
    const double rest = std::max(1.0 - (wired + active + compressed), 0.0);
    return {wired, active, compressed, rest};
}

namespace {

Node allocationBar(const SystemMemoryTelemetry& memory) {
    const auto shares = allocationBarShares(memory);
    // Matched to the shares by index, so the order must follow allocationBarShares, and the hues
    // must agree with the legend in ramCard.
    const Color colors[] = {color(NamedColor::red), color(NamedColor::orange), color(NamedColor::purple),
                            color(NamedColor::grey, 0.3)};
    // Every segment is measured against the whole bar, 2 points after the one before it; the gaps
    // are not taken from the rest, so a full bar overhangs and the overhang is cut off.
    std::vector<Node> segments;
    double start = 0;
    // Shares of 0.125, 0.375, 0.25 and 0.25 start at 0, 0.125, 0.5 and 0.75 of the width, shifted
    // by 0, 2, 4 and 6 points.
    for (std::size_t i = 0; i < shares.size(); ++i) {
        segments.push_back(barSegment(start, shares[i], 2.0 * static_cast<double>(i))
                               .frame(Frame{.height = 12, .fillsWidth = true})
                               .cornerRadius(6)
                               .foreground(colors[i]));
        start += shares[i];
    }
    return overlay(std::move(segments), Alignment::leading)
        .frame(Frame{.height = 12, .fillsWidth = true, .alignment = Alignment::leading});
}

// The legend's last entry shows the reported freeBytes, whereas the bar's last segment is whatever
// the other three leave, so their proportions need not match.
Node ramCard(const SystemMemoryTelemetry& memory) {
    return card(
        vstack(nodes(hstack(nodes(text("RAM Allocation").font(subheadline(FontWeight::medium)), spacer(),
                                  secondaryText(formatted("%.1f%% Used", memory.usedRAMPercent()), caption()))),
                     allocationBar(memory),
                     hstack(nodes(body(LegendItem{color(NamedColor::red), "Wired", memory.wiredBytes}),
                                  body(LegendItem{color(NamedColor::orange), "Active", memory.activeBytes}),
                                  body(LegendItem{color(NamedColor::purple), "Compressed", memory.compressedBytes}),
                                  body(LegendItem{color(NamedColor::grey), "Free", memory.freeBytes})),
                            12)),
               6, Alignment::leading));
}

// Both swap sizes are in decimal gigabytes: 8589934592 bytes reads "8.6 GB". The purge starts
// straight from the button's callback, with no confirmation step in between.
Node swapCard(const SystemMemoryTelemetry& memory, CorvaneEngine* engine) {
    Node purge = button("Purge RAM Caches", [engine] { engine->purgeInactiveRAM(); })
                     .bordered()
                     .font(caption())
                     .background(color(NamedColor::accent))
                     // The fill follows the bezel's rounded corners.
                     .cornerRadius(5)
                     .foreground(color(NamedColor::white));
    return card(
        hstack(nodes(vstack(nodes(secondaryText("Swap Space", caption()),
                                  text(formatted("%.1f GB / %.1f GB", static_cast<double>(memory.swapUsedBytes) / 1e9,
                                                 static_cast<double>(memory.swapTotalBytes) / 1e9))
                                      .font(systemFont(14, FontWeight::semibold, FontDesign::monospaced))),
                            2, Alignment::leading),
                     spacer(), std::move(purge))));
}

Node figure(std::string label, std::string value, std::optional<NamedColor> tint) {
    Node shown = text(std::move(value)).font(systemFont(16, FontWeight::bold, FontDesign::rounded));
    // Without a tint the foreground modifier stays as text() left it.
    if (tint) shown.modifiers.foreground = color(*tint);
    return vstack(nodes(caption2Secondary(std::move(label)), std::move(shown)), 2, Alignment::leading);
}

Node nandCard(const NANDWearTelemetry& nand) {
    // Read once, so that the printed speed and its colour come from the same value. The threshold
    // is strict: exactly 50 keeps the primary colour, 50.5 turns orange.
    const double speed = nand.writeRateMBPerSec();
    return card(
        vstack(nodes(hstack(nodes(image("internaldrive.fill").foreground(color(NamedColor::blue)),
                                  text("SSD NAND Wear Monitor").font(subheadline(FontWeight::semibold)), spacer(),
                                  caption2Secondary("kIOBlockStorageDriver")),
                            6),
                     hstack(nodes(figure("Lifetime TBW", formatted("%.3f TB", nand.cumulativeTBW()), std::nullopt),
                                  divider().frame(Frame{.height = 30}),
                                  figure("Current Write Speed", formatted("%.2f MB/s", speed),
                                         speed > 50 ? NamedColor::orange : NamedColor::primary),
                                  divider().frame(Frame{.height = 30}),
                                  figure("Projected Daily Wear", formatted("%.1f GB/day", nand.projectedGBPerDay()),
                                         std::nullopt)),
                            12)),
               8, Alignment::leading));
}

Node leakRow(const LeakAlert& alert, CorvaneEngine* engine) {
    // The callback captures this copy of the PID, not the alert, because the alert belongs to a
    // list that may change before the button is pressed.
    const Pid pid = alert.pid;
    return hstack(nodes(text("PID " + std::to_string(pid)).font(caption(FontWeight::bold)),
                        secondaryText(formatted("monotonically grew by +%.1f MB", alert.growthMB), caption()), spacer(),
                        button("Throttle to E-Core", [engine, pid] { engine->pinToECores(pid); })
                            .bordered()
                            .font(caption2())
                            .describedAs("PID " + std::to_string(pid))),
                  6)
        .padding(6)
        .background(color(NamedColor::yellow, 0.1))
        .cornerRadius(4)
        .keyed(std::to_string(pid));
}

// Does not check for an empty list, which would give a card with a heading alone; memoryNANDView
// makes that check before calling.
Node leakCard(const std::vector<LeakAlert>& alerts, CorvaneEngine* engine) {
    std::vector<Node> content =
        nodes(hstack(nodes(image("exclamationmark.triangle.fill").foreground(color(NamedColor::yellow)),
                           text("Memory Leak Watchdog Alerts").font(subheadline(FontWeight::semibold))),
                     6));
    for (const auto& alert : alerts) content.push_back(leakRow(alert, engine));
    return card(vstack(std::move(content), 6, Alignment::leading));
}

} // namespace

Node memoryNANDView(CorvaneEngine& engine) {
    std::vector<Node> sections =
        nodes(tabHeader("App Memory, Swap & NAND Wear", "proc_pid_rusage & vm_stat",
                        "Tracking true dirty+compressed physical footprint and SSD lifetime TBW."),
              ramCard(engine.systemMemory()), swapCard(engine.systemMemory(), &engine), nandCard(engine.nandWear()));
    // Added last, so the cards above keep their places when alerts come and go.
    if (!engine.leakAlerts().empty()) sections.push_back(leakCard(engine.leakAlerts(), &engine));
    return tabPage(std::move(sections));
}

} // namespace corvane::ui
