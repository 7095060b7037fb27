/*
 * Builds the power tab as a node tree from the engine's current readings. powerView fetches each
 * reading and hands it to a section builder: header, cluster tiles, history chart and USB Power
 * Delivery. The builders work from their arguments alone and keep nothing between calls, so new
 * figures show up when powerView is called again. Shared pieces such as the small secondary texts
 * and the USB port rows come from TabSection, the tiles and the chart from their own views.
 */
#include "UI/Views/PowerView.h"

#include "Models/FormattedText.h"
#include "Engine/CorvaneEngine.h"
#include "Models/Utf8Text.h"
#include "UI/Views/PowerClusterCard.h"
#include "UI/Views/PowerSparklineView.h"
#include "UI/Views/TabSection.h"

#include <algorithm>

namespace corvane::ui {

using namespace tabs;

namespace {

// Names the active profile together with where it was read from. The active name passes through
// displayableName, since it comes from the system and not from this program.
std::string profileLine(const PowerProfileState& profile) {
    switch (profile.source) {
    case PowerProfileSource::daemon:
        return "Power profile: " + displayableName(profile.active) + " (power-profiles-daemon)";
    case PowerProfileSource::firmware:
        return "Power profile: " + displayableName(profile.active) + " (platform profile)";
    // Leaves the switch for the last return, which also covers a source value outside the three
    // listed. The active name is not read on that path.
    case PowerProfileSource::none: break;
    }
    return "Power profile: none on this machine";
}

// The total comes from totalWatts() and is shown in watts to two decimals, while the cluster tiles
// below show milliwatts. An estimated sample is marked in the caption under the figure; the figure
// itself looks the same either way.
Node header(const ClusterPowerSample& power, const PowerProfileState& profile) {
    return hstack(nodes(vstack(nodes(text("SoC Silicon & Electrical Power")
                                         .font(headline())
                                         .foreground(color(NamedColor::primary)),
                                     caption2Secondary("libIOReport 1 mJ cluster telemetry & PMU Type-C metrics"),
                                     caption2Secondary(profileLine(profile))),
                               2, Alignment::leading),
                        spacer(),
                        vstack(nodes(text(formatted("%.2f W", power.totalWatts()))
                                         .font(systemFont(24, FontWeight::bold, FontDesign::rounded))
                                         .foreground(color(NamedColor::accent)),
                                     caption2Secondary(power.isEstimated ? "SoC Silicon Draw (estimated)"
                                                                         : "SoC Silicon Draw")),
                               1, Alignment::trailing)))
        .padding(EdgeInsets{6, 10, 0, 10});
}

// Turns the sample into tiles, in the order of the array. Each entry fills PowerClusterCard by
// position, so the order title, value, unit, icon, colour must follow the struct's fields. The AC
// Bypass tile is not a measurement: it shows the pass-through flag as 100.0 % when set and 0.0 %
// when not, and it is the one value here taken from the battery state.
Node clusterGrid(const ClusterPowerSample& power, const BatteryPMUState& battery) {
    const PowerClusterCard cards[] = {
        {"E-Cores", power.ecpuMilliwatts, "mW", "leaf.fill", color(NamedColor::green)},
        {"P-Cores", power.pcpuMilliwatts, "mW", "bolt.fill", color(NamedColor::orange)},
        {"GPU", power.gpuMilliwatts, "mW", "gamecontroller.fill", color(NamedColor::purple)},
        {"ANE (Neural)", power.aneMilliwatts, "mW", "brain.head.profile", color(NamedColor::pink)},
        {"DRAM / DCS", power.dramMilliwatts, "mW", "memorychip.fill", color(NamedColor::blue)},
        {"AC Bypass", battery.hardwareACPassThrough ? 100.0 : 0.0, "%", "powerplug.fill", color(NamedColor::teal)},
    };
    std::vector<Node> tiles;
    for (const auto& card : cards) tiles.push_back(body(card));
    return grid(std::move(tiles), 3, 10, 10).padding(EdgeInsets{0, 10, 0, 10});
}

// Title row over the chart. The chart takes the same list as the peak, so both cover the same
// stretch of time.
Node history(const std::vector<double>& powerHistory) {
    std::vector<Node> titleRow =
        nodes(text("Live Silicon Power History (Watts)").font(caption(FontWeight::medium)), spacer());
    // max_element returns the end iterator for an empty list, which must not be dereferenced, so
    // the peak is left out until a value exists. With 3.2, 7.46 and 5.0 the row ends in "Peak: 7.5
    // W". A single value already has a peak here, while the chart below still shows its waiting
    // text.
    if (!powerHistory.empty()) {
        const double peak = *std::max_element(powerHistory.begin(), powerHistory.end());
        titleRow.push_back(caption2Secondary(formatted("Peak: %.1f W", peak)));
    }
    return vstack(nodes(hstack(std::move(titleRow)), body(PowerSparklineView{powerHistory})
                                                         .frame(Frame{.height = 48, .fillsWidth = true})
                                                         .background(color(NamedColor::controlBackground, 0.5))
                                                         .cornerRadius(6)),
                  4, Alignment::leading)
        .padding(EdgeInsets{0, 10, 0, 10});
}

// One tile of the delivery row: an icon beside three stacked lines. The value arrives as a
// finished node so that the caller decides its font and colour. The detail is held to a single
// line, as an adapter description can be of any length.
Node deliveryTile(std::string icon, NamedColor iconColor, std::string label, Node value, std::string detail) {
    return hstack(nodes(image(std::move(icon)).foreground(color(iconColor)),
                        vstack(nodes(caption2Secondary(std::move(label)), std::move(value),
                                     secondaryText(std::move(detail), systemFont(9)).singleLine()),
                               1, Alignment::leading)),
                  6)
        .padding(8)
        .frame(Frame{.fillsWidth = true, .alignment = Alignment::leading})
        .background(color(NamedColor::controlBackground))
        .cornerRadius(6);
}

// Without a tint the foreground stays unset and the text keeps its default colour. That differs
// from passing a colour, which is why the tint is optional; the charger rating uses it this way.
Node deliveryValue(std::string content, std::optional<NamedColor> tint) {
    Node value = text(std::move(content)).font(systemFont(14, FontWeight::bold, FontDesign::rounded));
    if (tint) value.modifiers.foreground = color(*tint);
    return value;
}

// Starts with the title row and three tiles, which are shown even when nothing is connected, and
// adds the list of ports at the end if there is one. The charger rating is printed in whole watts
// through to_string, the measured powers with two or three decimals.
Node usbPowerDelivery(const USBPowerTelemetry& usb) {
    std::vector<Node> block =
        nodes(hstack(nodes(image("bolt.horizontal.fill").foreground(color(NamedColor::accent)),
                           text("USB Power Delivery (In & Out)").font(subheadline(FontWeight::semibold)), spacer(),
                           caption2Secondary("AppleSmartBattery PMU")),
                     6),
              hstack(nodes(deliveryTile("arrow.down.circle.fill", NamedColor::green, "USB-PD In",
                                        deliveryValue(formatted("%.2f W", usb.powerInWatts), NamedColor::green),
                                        formatted("%.1fV @ %.2fA", usb.voltageIn, usb.currentInAmps)),
                           deliveryTile("arrow.up.circle.fill", NamedColor::orange, "USB Ports Out",
                                        deliveryValue(formatted("%.3f W", usb.totalPowerOutWatts), NamedColor::orange),
                                        std::to_string(usb.perPortOut.size()) + " port(s) delivering"),
                           deliveryTile("powerplug.fill", NamedColor::blue, "Charger Rating",
                                        deliveryValue(std::to_string(usb.adapterRatingWatts) + "W", std::nullopt),
                                        displayableName(usb.adapterDescription))),
                     8));
    // With no port delivering, the middle tile already says "0 port(s) delivering", and skipping
    // the block avoids an empty padded box below it.
    if (!usb.perPortOut.empty()) {
        std::vector<Node> rows;
        // Both texts are formatted here and laid out by usbPortRow. The VConn text is built for
        // every port, but the row drops it when that port's VConn power is not above zero.
        for (const auto& port : usb.perPortOut) {
            rows.push_back(usbPortRow(port, formatted("+ VConn: %.0f mW", port.vconnPowerMilliwatts),
                                      formatted("%.1f mW (%.3f W)", port.totalPowerMilliwatts, port.totalPowerWatts()))
                               .padding(0, 4));
        }
        block.push_back(vstack(std::move(rows), 4)
                            .padding(6)
                            .background(color(NamedColor::controlBackground, 0.5))
                            .cornerRadius(6));
    }
    return vstack(std::move(block), 8, Alignment::leading).padding(EdgeInsets{0, 10, 8, 10});
}

} // namespace

// The cluster sample is read for both the header total and the tiles. The sections carry their own
// side margins, so the stack sets just the spacing between them.
Node powerView(CorvaneEngine& engine) {
    return scrollArea(vstack(nodes(header(engine.clusterPower(), engine.powerProfile()),
                                   clusterGrid(engine.clusterPower(), engine.batteryState()),
                                   history(engine.powerHistory()), divider(), usbPowerDelivery(engine.usbPower())),
                             14, Alignment::leading));
}

} // namespace corvane::ui
