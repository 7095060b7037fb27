/*
 * Builds the battery tab's node tree from the engine's battery state and its pause setting.
 * batteryPMUView passes the state to helpers that each return one section: the tiles, the limit
 * card, the thermal card and the footer. The sections read the state while they are built; presses
 * and slides go back through handlers that hold the engine pointer and call its setters. The
 * engine must therefore outlive the returned tree, and a changed value shows once the view is
 * built again.
 */
#include "UI/Views/BatteryPMUView.h"

#include "Models/FormattedText.h"
#include "Engine/CorvaneEngine.h"
#include "UI/Views/TabSection.h"

#include <algorithm>
#include <cmath>

namespace corvane::ui {

using namespace tabs;

namespace {

// Compared strictly: 35.0 °C itself is not hot.
constexpr double kHotCelsius = 35.0;

// One preset of the limit card. The strings point to literals in the table below, so nothing here
// owns memory.
struct LimitChoice {
    // Both the value sent to setChargeLimit and the one compared with the current limit to mark
    // the chosen button.
    std::int64_t percent;
    const char* title;
    const char* subtitle;
};
// The table order is also the order of the buttons in the row.
constexpr LimitChoice kLimitChoices[] = {
    {50, "50% Limit", "Storage / Kiosk"},
    {70, "70% Limit", "Balanced Lifespan"},
    {80, "80% Limit", "Desktop Docking"},
    {100, "100% Full", "Road Travel"},
};

// The frame fills the width offered, so tiles in a row share it. Frame and padding are applied
// before the background, so the fill covers the whole tile and not just its text.
Node tile(std::string icon, NamedColor iconColor, std::string label, Node value) {
    return vstack(nodes(hstack(nodes(image(std::move(icon)).foreground(color(iconColor)),
                                     caption2Secondary(std::move(label))),
                               4),
                        std::move(value)),
                  4, Alignment::leading)
        .padding(10)
        .frame(Frame{.fillsWidth = true, .alignment = Alignment::leading})
        .background(color(NamedColor::controlBackground))
        .cornerRadius(8);
}

Node tiles(const BatteryPMUState& battery) {
    // Only a reading is shown as one: no battery, or no temperature from it, shows as such.
    const bool present = battery.isBatteryPresent;
    // The hot test builds on this flag, so an unmeasured temperature cannot turn the tile red; it
    // reads "Not reported" instead.
    const bool measured = present && battery.isTemperatureMeasured;
    // The test uses the unrounded value: 35.04 is printed as "35.0 °C" and still drawn in red.
    const bool hot = measured && battery.batteryTemperatureCelsius > kHotCelsius;
    const bool bypass = present && battery.hardwareACPassThrough;
    return hstack(nodes(tile(battery.isCharging ? "bolt.batteryblock.fill" : "battery.75",
                             battery.isCharging ? NamedColor::green : NamedColor::accent, "Charge",
                             text(present ? std::to_string(battery.chargePercent) + "%" : "No battery")
                                 .font(systemFont(20, FontWeight::bold, FontDesign::rounded))),
                        tile("thermometer.medium", hot ? NamedColor::red : NamedColor::orange, "Temp (TB0T)",
                             text(measured ? formatted("%.1f °C", battery.batteryTemperatureCelsius)
                                           : std::string("Not reported"))
                                 .font(systemFont(20, FontWeight::bold, FontDesign::rounded))
                                 .foreground(color(hot ? NamedColor::red : NamedColor::primary))),
                        tile("powerplug.fill", bypass ? NamedColor::green : NamedColor::secondary, "AC Bypass",
                             text(bypass ? "ACTIVE" : "OFF")
                                 .font(systemFont(14, FontWeight::bold))
                                 .foreground(color(bypass ? NamedColor::green : NamedColor::secondary)))),
                  10)
        .padding(0, 10);
}

Node choiceButton(const LimitChoice& choice, bool selected, CorvaneEngine* engine) {
    // Copied out so that the handler holds a plain number and the engine pointer, not a reference
    // to the parameters of a call that has returned by the time of the press.
    const std::int64_t percent = choice.percent;
    return button(vstack(nodes(text(choice.title).font(systemFont(13, FontWeight::medium)),
                               secondaryText(choice.subtitle, systemFont(9))),
                         2, Alignment::center),
                  [engine, percent] { engine->setChargeLimit(percent); })
        .padding(8, 0)
        .frame(Frame{.fillsWidth = true})
        .background(selected ? color(NamedColor::accent, 0.2) : color(NamedColor::controlBackground))
        .cornerRadius(6)
        .border(color(selected ? NamedColor::accent : NamedColor::clear), 1)
        .accessible(AccessibleRole::radio, selected);
}

Node chargeLimitCard(const BatteryPMUState& battery, CorvaneEngine* engine) {
    // Kept unclamped for the texts and the button match. A limit of 40 puts the slider at 50,
    // prints "40%" and marks no button; 80 marks the third.
    const std::int64_t limit = battery.chargeLimitPercent;
    // The slider cannot show a limit outside its track; the labels show it as it is.
    const double position = std::clamp(static_cast<double>(limit), 50.0, 100.0);
    Node limitSlider = slider(position, 50, 100, 1,
                              [engine](double value) {
                                  // Converting NaN or an infinity to an integer is undefined
                                  // behaviour, so such a value is dropped before the cast. The
                                  // cast itself drops the fraction: 79.6 becomes 79.
                                  if (!std::isfinite(value)) return;
                                  engine->setChargeLimit(static_cast<std::int64_t>(value));
                              })
                           .frame(Frame{.fillsWidth = true})
                           .namedAs("Charge Limit");
    std::vector<Node> choices;
    for (const auto& choice : kLimitChoices) choices.push_back(choiceButton(choice, limit == choice.percent, engine));
    // The caption tests for a missing battery first, because the sentence about the driver speaks
    // of a battery that is there. The percentage beside the slider has a fixed width of 40, so the
    // slider keeps its length when the text grows from "99%" to "100%".
    return card(vstack(
        nodes(
            hstack(nodes(text("Hardware Charge Limiting (AppleSMC CHTE/CHIE)").font(subheadline(FontWeight::semibold)),
                         spacer(),
                         text(std::to_string(limit) + "% Limit")
                             .font(systemFont(13, FontWeight::bold, FontDesign::monospaced))
                             .foreground(color(NamedColor::accent)))),
            caption2Secondary(!battery.isBatteryPresent
                                  ? "No battery on this machine: the limit is stored and will apply to a battery "
                                    "with a charge threshold."
                              : battery.lacksChargeThreshold
                                  ? "This battery's driver has no charge threshold: the limit is stored and will "
                                    "apply to a battery with one."
                                  : "Prevents lithium degradation by capping maximum state of charge on AC. Triggers "
                                    "hardware AC bypass."),
            hstack(nodes(std::move(limitSlider), text(std::to_string(limit) + "%")
                                                     .font(systemFont(12, FontWeight::bold, FontDesign::monospaced))
                                                     .frame(Frame{.width = 40, .alignment = Alignment::trailing})),
                   8),
            hstack(std::move(choices), 8)),
        8, Alignment::leading));
}

Node thermalCard(const BatteryPMUState& battery, CorvaneEngine* engine) {
    // The position of the switch at build time; the handler passes a new state straight to the
    // engine and changes nothing in this tree.
    const bool enabled = engine->thermalChargePauseEnabled();
    std::vector<Node> content = nodes(
        hstack(nodes(vstack(nodes(text(">35°C Thermal Charge Pause").font(subheadline(FontWeight::medium)),
                                  caption2Secondary(
                                      "Halts charging immediately if battery temperature exceeds 35°C to prevent pouch "
                                      "swelling and thermal degradation.")),
                            2, Alignment::leading),
                     spacer(),
                     toggle("", enabled, [engine](bool on) { engine->setThermalChargePauseEnabled(on); })
                         .help(">35°C Thermal Charge Pause")),
               8));
    // This flag alone decides on the warning, apart from the switch above and from the hot test in
    // tiles. The row is appended last so that it sits below the switch, with an inset at its top
    // only.
    if (battery.thermalChargePauseActive) {
        content.push_back(hstack(nodes(image("exclamationmark.octagon.fill").foreground(color(NamedColor::red)),
                                       text("Charge paused: Battery temp (" +
                                            formatted("%.1f°C", battery.batteryTemperatureCelsius) + ") > 35°C.")
                                           .font(caption2())
                                           .foreground(color(NamedColor::red))),
                                 4)
                              .padding(EdgeInsets{4, 0, 0, 0}));
    }
    return card(vstack(std::move(content), 6, Alignment::leading));
}

Node footer(const BatteryPMUState& battery) {
    // Health and cycle count describe a battery, so without one a single line replaces both
    // figures.
    if (!battery.isBatteryPresent)
        return hstack(nodes(secondaryText("No battery on this machine.", caption()))).padding(0, 12);
    return hstack(nodes(secondaryText("Battery Health: " + std::to_string(battery.healthPercent) + "%", caption()),
                        spacer(), secondaryText("Cycle Count: " + std::to_string(battery.cycleCount), caption())))
        .padding(0, 12);
}

} // namespace

Node batteryPMUView(CorvaneEngine& engine) {
    const BatteryPMUState& battery = engine.batteryState();
    return tabPage(nodes(tabHeader("Battery & Hardware PMU", "AppleSMC (CHTE, CHIE, ACLC, TB0T)",
                                   "50-80% charge thresholds, >35°C thermal pause, and hardware AC pass-through."),
                         tiles(battery), chargeLimitCard(battery, &engine), thermalCard(battery, &engine),
                         footer(battery)));
}

} // namespace corvane::ui
