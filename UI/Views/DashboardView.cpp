/*
 * Composes the dashboard as a scrolling column of sections. dashboardView calls one helper per
 * section, which reads the engine directly or through the functions of DashboardValues; panel
 * gives some sections their background, and inset then sets each one off from the page edges.
 * Presses and slides call back into the engine, whose new state appears when the view is built
 * again. Those handlers hold the engine by reference, so it must outlive the tree, and they copy
 * whatever else they need.
 */
#include "UI/Views/DashboardView.h"

#include "Engine/CorvaneEngine.h"
#include "UI/TextFormat.h"
#include "UI/Views/DashboardValues.h"
#include "UI/Views/ProcessRowView.h"
#include "UI/Views/TabSection.h"
#include "Models/Utf8Text.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace corvane::ui {

using namespace tabs;

namespace {

constexpr double kSectionInset = 10;
constexpr double kRowSpacing = 6;
constexpr std::size_t kShownProcesses = 3;
// Matched by equality with the current limit, so a limit of 75 leaves all chips unmarked.
constexpr std::array<std::int64_t, 4> kChargeLimitChips{50, 70, 80, 100};
constexpr double kSliderMinimum = 50, kSliderMaximum = 100, kSliderStep = 5;

// Padded content on the control background, clipped to rounded corners.
Node panel(Node content, EdgeInsets padding, double cornerRadius) {
    // The modifiers can be called only on a temporary or a moved node, hence the move. The result
    // is moved out of the chain too, so the subtree is not copied.
    return std::move(content)
        .padding(padding)
        .background(color(NamedColor::controlBackground))
        .cornerRadius(cornerRadius);
}
Node panel(Node content, double padding, double cornerRadius) {
    return panel(std::move(content), EdgeInsets{padding, padding, padding, padding}, cornerRadius);
}

// A section's distance from the page edges.
Node inset(Node section, double top = 0, double bottom = 0) {
    // The margin sits on a stack of its own. A node holds one padding, and that lies inside its
    // background, so setting it on the panel would change the panel's inner spacing instead of
    // adding space around it.
    return vstack(nodes(std::move(section))).padding(EdgeInsets{top, kSectionInset, bottom, kSectionInset});
}

Node healthLine(const CorvaneEngine& engine) {
    const DashboardHealth health = dashboardHealth(engine);
    // Dot and title come from the same DashboardHealth, so colour and wording cannot disagree.
    Node status = vstack(nodes(hstack(nodes(filledShape(ShapeKind::circle)
                                                .foreground(color(health.color))
                                                .frame(Frame{.width = 9, .height = 9}),
                                            text(health.title).font(headline()).foreground(color(NamedColor::primary))),
                                      6),
                               caption2Secondary(systemStatusSubtitle(engine))),
                         2, Alignment::leading);
    Node draw = vstack(nodes(text(totalSystemDraw(engine))
                                 .font(systemFont(20, FontWeight::bold, FontDesign::rounded))
                                 .foreground(color(NamedColor::accent)),
                             caption2Secondary("Total System Draw")),
                       1, Alignment::trailing);
    return panel(hstack(nodes(std::move(status), spacer(), std::move(draw)), 10), 10, 8);
}

Node menuBarMetric(CorvaneEngine& engine) {
    std::vector<Node> choices;
    // The modes and their order come from allCases. The match with the engine's mode decides both
    // the look of a button and the radio state that assistive technology reads.
    for (MenuBarDisplayMode mode : allCases<MenuBarDisplayMode>()) {
        const bool selected = engine.menuBarDisplayMode() == mode;
        Node label = text(std::string(rawValue(mode)))
                         .font(systemFont(10, selected ? FontWeight::bold : FontWeight::regular))
                         .padding(3, 6)
                         .background(selected ? color(NamedColor::accent, 0.18) : color(NamedColor::clear))
                         .foreground(color(selected ? NamedColor::accent : NamedColor::primary))
                         .cornerRadius(4);
        // The mode is captured by value, since the loop variable is gone when the button is
        // pressed.
        choices.push_back(button(std::move(label), [&engine, mode] {
                              engine.setMenuBarDisplayMode(mode);
                          }).accessible(AccessibleRole::radio, selected));
    }
    return panel(hstack(nodes(image("menubar.rectangle").font(systemFont(11)).foreground(color(NamedColor::secondary)),
                              caption2Secondary("Menu Bar Metric:"), spacer(), hstack(std::move(choices), 3)),
                        kRowSpacing),
                 EdgeInsets{5, 8, 5, 8}, 6);
}

Node metricGrid(const CorvaneEngine& engine) {
    std::vector<Node> cards;
    // The returned vector lives until the loop ends, and the nodes built from its cards hold their
    // own strings.
    for (const DashboardMetricCard& card : dashboardMetricCards(engine)) cards.push_back(card.body());
    // Two columns put CPU and memory in the first row, SSD and battery in the second.
    return grid(std::move(cards), 2, 10, 10);
}

std::string chipTitle(std::int64_t percent) { return percent == 100 ? "100% Full" : std::to_string(percent) + "%"; }

Node chargeLimit(CorvaneEngine& engine) {
    // This unclamped value feeds the label and the chips, the clamped one below just the slider: a
    // limit of 40 puts the slider at 50 next to the text "40%".
    const std::int64_t limit = engine.batteryState().chargeLimitPercent;
    Node heading =
        hstack(nodes(image("bolt.batteryblock.fill").font(systemFont(11)).foreground(color(NamedColor::green)),
                     text("Hardware Charge Limiting").font(caption(FontWeight::semibold)), spacer(),
                     caption2Secondary(chargeLimitSummary(engine))),
               kRowSpacing);
    // The slider can only show a value inside its track.
    const double shown = std::clamp(static_cast<double>(limit), kSliderMinimum, kSliderMaximum);
    Node limitSlider = slider(shown, kSliderMinimum, kSliderMaximum, kSliderStep,
                              [&engine](double value) {
                                  // NaN passes through std::clamp unchanged and has no integer
                                  // value, so it is dropped here. Infinities need no such check,
                                  // because the clamp turns them into 50 or 100.
                                  if (std::isnan(value)) return;
                                  const double held = std::clamp(value, kSliderMinimum, kSliderMaximum);
                                  // Truncating after the clamp cannot leave the range: 77.9
                                  // becomes 77 and 100 stays 100.
                                  engine.setChargeLimit(static_cast<std::int64_t>(std::trunc(held)));
                              })
                           .frame(Frame{.fillsWidth = true})
                           .namedAs("Charge Limit");
    Node sliderRow =
        hstack(nodes(std::move(limitSlider), text(std::to_string(limit) + "%")
                                                 .font(systemFont(11, FontWeight::bold, FontDesign::monospaced))
                                                 .frame(Frame{.width = 36, .alignment = Alignment::trailing})),
               8);
    std::vector<Node> chips;
    for (std::int64_t percent : kChargeLimitChips) {
        const bool selected = percent == limit;
        Node label = text(chipTitle(percent))
                         .font(systemFont(10, selected ? FontWeight::bold : FontWeight::regular))
                         .frame(Frame{.fillsWidth = true})
                         .padding(EdgeInsets{4, 0, 4, 0})
                         .background(selected ? color(NamedColor::green, 0.2) : color(NamedColor::controlBackground))
                         .cornerRadius(4)
                         .border(selected ? color(NamedColor::green) : color(NamedColor::grey, 0.2), 1);
        chips.push_back(button(std::move(label), [&engine, percent] {
                            engine.setChargeLimit(percent);
                        }).accessible(AccessibleRole::radio, selected));
    }
    return panel(
        vstack(nodes(std::move(heading), std::move(sliderRow), hstack(std::move(chips), 6)), 6, Alignment::leading), 8,
        6);
}

Node presets(CorvaneEngine& engine) {
    std::vector<Node> buttons;
    for (CorvanePreset preset : allCases<CorvanePreset>()) {
        const bool current = engine.currentPreset() == preset;
        std::vector<Node> parts;
        // The check mark is a part of the label that the other presets lack, so the current button
        // is wider than it would be unselected.
        if (current) {
            parts.push_back(image("checkmark.circle.fill").font(systemFont(10)).foreground(color(NamedColor::accent)));
        }
        parts.push_back(text(std::string(rawValue(preset))).font(caption()));
        Node label = hstack(std::move(parts), 4)
                         .padding(6, 10)
                         .background(current ? color(NamedColor::accent, 0.15) : color(NamedColor::controlBackground))
                         .cornerRadius(6)
                         .border(current ? color(NamedColor::accent) : color(NamedColor::grey, 0.2), 1);
        buttons.push_back(button(std::move(label), [&engine, preset] {
                              engine.applyPreset(preset);
                          }).accessible(AccessibleRole::radio, current));
    }
    Node heading = hstack(nodes(text("Active Optimization Profile").font(subheadline(FontWeight::semibold)), spacer(),
                                caption2Secondary("1-Click System Tuning")),
                          kRowSpacing);
    // The row scrolls sideways with its indicators hidden, so presets beyond the page width stay
    // reachable without widening the page.
    return vstack(nodes(std::move(heading), scrollArea(hstack(std::move(buttons), 8), Axis::horizontal, false)), 6,
                  Alignment::leading);
}

Node badges(const CorvaneEngine& engine) {
    std::vector<Node> row;
    for (const QuickStatusBadge& badge : dashboardStatusBadges(engine)) row.push_back(badge.body());
    return hstack(std::move(row), 6);
}

Node processRow(CorvaneEngine& engine, const ProcessFootprint& process) {
    std::vector<Node> parts;
    // Cut with an ellipsis if need be, so a long name does not wrap the row onto a second line.
    parts.push_back(text(displayableName(process.name)).font(systemFont(11, FontWeight::medium)).singleLine());
    if (process.isBackgroundQoS) {
        parts.push_back(badge("E-Core", NamedColor::green, 8));
    }
    parts.push_back(spacer());
    parts.push_back(secondaryText(formatted("%.0f MB", process.physicalFootprintMB()),
                                  systemFont(11, FontWeight::regular, FontDesign::monospaced)));
    // Taken by value: the handler runs later, when the engine may have replaced its process list.
    // The copied flag also ties the action to the label drawn, so a button reading "Unpin" unpins
    // even if the process has changed state since.
    const Pid pid = process.pid;
    const bool pinned = process.isBackgroundQoS;
    // The same titles recur from row to row, so the description, taken from the process, tells a
    // screen reader which one the button acts on.
    parts.push_back(button(pinned ? "Unpin" : "Pin E-Core",
                           [&engine, pid, pinned] {
                               // The outcome shows in the refresh; the flag itself is not reported.
                               if (pinned)
                                   engine.unpinFromECores(pid);
                               else
                                   engine.pinToECores(pid);
                           })
                        .font(systemFont(9))
                        .bordered()
                        .describedAs(processLabel(process)));
    // With the pid as key, a row keeps its widgets when the order of the processes changes between
    // renderings.
    return hstack(std::move(parts), kRowSpacing)
        .padding(4, 6)
        .background(color(NamedColor::controlBackground, 0.5))
        .cornerRadius(4)
        .keyed(std::to_string(pid));
}

Node topProcesses(CorvaneEngine& engine) {
    Node heading = hstack(nodes(text("Top Resource Consumers").font(subheadline(FontWeight::semibold)), spacer(),
                                button(text("View All Threads").font(caption2()).foreground(color(NamedColor::accent)),
                                       [&engine] { engine.setSelectedTab(CorvaneTab::scheduler); })),
                          kRowSpacing);
    std::vector<Node> rows;
    const auto& processes = engine.topProcesses();
    // Takes the first three in the engine's order. The minimum bounds the index: two processes
    // give two rows, and an empty list leaves the heading above an empty stack.
    for (std::size_t i = 0; i < std::min(processes.size(), kShownProcesses); ++i) {
        rows.push_back(processRow(engine, processes[i]));
    }
    return panel(
        vstack(nodes(std::move(heading), vstack(std::move(rows), 4, Alignment::center)), 6, Alignment::leading), 10, 8);
}

} // namespace

Node dashboardView(CorvaneEngine& engine) {
    // The gaps between sections come from the stack's spacing of 12; beyond the side margins, the
    // insets add 6 above the first section and 8 below the last.
    return scrollArea(vstack(nodes(inset(healthLine(engine), 6), inset(menuBarMetric(engine)),
                                   inset(metricGrid(engine)), inset(chargeLimit(engine)), inset(presets(engine)),
                                   inset(badges(engine)), inset(topProcesses(engine), 0, 8)),
                             12, Alignment::leading),
                      Axis::vertical, true);
}

} // namespace corvane::ui
