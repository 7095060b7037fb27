/*
 * Builds one row of the process list: names, badges and sizes on the left, three controls on the
 * right. The controls copy the pid and the flags they need out of the process, so their handlers
 * stay valid after the row value is gone. They do keep the engine pointer, which must therefore be
 * set and outlive them. The duty-cycle menu ties two lists together by position: the item texts
 * and the cap percentages.
 */
#include "UI/Views/ProcessRowView.h"

#include "Models/FormattedText.h"
#include "Engine/CorvaneEngine.h"
#include "Models/Utf8Text.h"
#include "UI/Views/TabSection.h"

namespace corvane::ui {

using namespace tabs;

namespace {

// Entry n belongs to menu item n + 1, because item 0 ends the capping. Unwrapping happens in a
// constant expression, so a percentage that from() gave no value for would stop the build instead
// of failing at run time.
constexpr DutyCyclePercent kCapPercents[] = {*DutyCyclePercent::from(50), *DutyCyclePercent::from(25),
                                             *DutyCyclePercent::from(10)};

Node leftColumn(const ProcessFootprint& process) {
    // The figures and the pid are short and never wrap: a text that may wrap is laid out several
    // times to find its width, and the live list sets new figures every 2 s. The name gives way.
    std::vector<Node> firstLine =
        nodes(text(displayableName(process.name)).font(systemFont(12, FontWeight::medium)).singleLine(),
              caption2Secondary("(" + std::to_string(process.pid) + ")").wholeLine());
    // The three badges are independent and can appear together, in this order. A process capped at
    // 25 gets "PWM 25%"; one without a cap has no value and gets no badge.
    if (process.isBackgroundQoS) firstLine.push_back(badge("E-Core", NamedColor::green, 9));
    if (process.isSuspended) firstLine.push_back(badge("SUSPENDED", NamedColor::red, 9));
    if (process.pwmDutyCycle)
        firstLine.push_back(badge("PWM " + std::to_string(*process.pwmDutyCycle) + "%", NamedColor::orange, 9));
    return vstack(
        nodes(
            hstack(std::move(firstLine), 4),
            hstack(nodes(caption2Secondary(formatted("Footprint: %.1f MB", process.physicalFootprintMB())).wholeLine(),
                         caption2Secondary(formatted("Resident: %.1f MB", process.residentMB())).wholeLine()),
                   8)),
        2, Alignment::leading);
}

// A symbol without a tint keeps the default foreground, as the menu's slider icon does.
Node icon(std::string symbol, std::optional<NamedColor> tint) {
    Node node = image(std::move(symbol)).font(systemFont(11));
    if (tint) node.modifiers.foreground = color(*tint);
    return node;
}

Node controls(const ProcessFootprint& process, CorvaneEngine* engine) {
    // These copies are what the handlers capture. The flags also choose icon and help text, so a
    // click does what its button showed, even if the process has changed state since the row was
    // built.
    const Pid pid = process.pid;
    const bool pinned = process.isBackgroundQoS;
    const bool suspended = process.isSuspended;
    // The hover help is the same on every row; the description says whose row it is.
    const std::string whose = processLabel(process);

    Node pin = button(icon(pinned ? "leaf.fill" : "leaf", pinned ? NamedColor::green : NamedColor::primary),
                      [engine, pid, pinned] {
                          if (pinned)
                              engine->unpinFromECores(pid);
                          else
                              engine->pinToECores(pid);
                      })
                   .bordered()
                   .help(pinned ? "Unpin from E-Cores" : "Pin to E-Cores (Darwin BG QoS)")
                   .describedAs(whose);

    // The handler receives the position of the chosen item, so the meaning of a choice depends on
    // the order in dutyCycleMenuItems.
    Node dutyCycle = pullDown(icon("slider.horizontal.3", std::nullopt), dutyCycleMenuItems(),
                              [engine, pid](std::size_t item) {
                                  // Drops a position beyond the menu before it can index past the
                                  // end of the caps. This holds as long as kCapPercents has
                                  // exactly one entry fewer than the menu has items.
                                  if (item >= dutyCycleMenuItems().size()) return;
                                  // Item 0 must be handled apart, since item - 1 would wrap
                                  // around. Item 2, "Cap at 25% Duty Cycle", reads
                                  // kCapPercents[1], which is 25.
                                  if (item == 0)
                                      engine->stopPWMDutyCycle(pid);
                                  else
                                      engine->setPWMDutyCycle(pid, kCapPercents[item - 1]);
                              })
                         .bordered()
                         .help("Set PWM Duty-Cycle Capping")
                         .describedAs(whose);

    Node suspend = button(icon(suspended ? "play.fill" : "pause.fill", suspended ? NamedColor::green : NamedColor::red),
                          [engine, pid, suspended] {
                              if (suspended)
                                  engine->resumeProcess(pid);
                              else
                                  engine->suspendProcess(pid);
                          })
                       .bordered()
                       .help(suspended ? "Resume Process" : "Suspend Process (task_suspend)")
                       .describedAs(whose);

    return hstack(nodes(std::move(pin), std::move(dutyCycle), std::move(suspend)), 4);
}

} // namespace

// The list is built on the first call and then shared, so the returned reference stays valid for
// the rest of the run. Adding or moving an item needs the same change in kCapPercents.
const std::vector<std::string>& dutyCycleMenuItems() {
    static const std::vector<std::string> items = {"Continuous (100%)", "Cap at 50% Duty Cycle",
                                                   "Cap at 25% Duty Cycle", "Cap at 10% Duty Cycle"};
    return items;
}

// The pid keeps two processes of the same name apart, for example two rows both called "bash".
std::string processLabel(const ProcessFootprint& process) {
    return displayableName(process.name) + " (" + std::to_string(process.pid) + ")";
}

// The spacer takes the free width between the two parts, which keeps the controls at the right
// edge whatever the length of the name.
Node body(const ProcessRowView& row) {
    return hstack(nodes(leftColumn(row.process), spacer(), controls(row.process, row.engine)))
        .padding(8)
        .background(color(NamedColor::controlBackground))
        .cornerRadius(6)
        .keyed(std::to_string(row.process.pid));
}

} // namespace corvane::ui
