/*
 * Builds the display tab as a node tree from what the engine reports at the moment of the call.
 * displayPortView fetches the clamp state, power figures and device list, and each card builder
 * turns its share into formatted text inside a card. The power and device cards only read their
 * telemetry and keep no link to it. The clamp switch is the one control that writes back: its
 * callback holds a raw engine pointer, so the engine must outlive the returned tree.
 */
#include "UI/Views/DisplayPortView.h"

#include "Models/FormattedText.h"
#include "Engine/CorvaneEngine.h"
#include "Models/Utf8Text.h"
#include "UI/Views/TabSection.h"

#include <cmath>

namespace corvane::ui {

using namespace tabs;

namespace {

// The switch position is read once, while the node is built; the callback passes the requested
// value to the engine and leaves this node as it is.
Node edrCard(CorvaneEngine* engine) {
    return toggleCard("sun.max.fill", NamedColor::orange, "Clamp 1600-Nit HDR Spikes on Battery",
                      "CoreDisplay EDR Headroom Limitation",
                      "Liquid Retina XDR displays consume up to 15W–20W when rendering HDR video or bright photos at "
                      "1600 nits peak. Clamping headroom to standard SDR 500 nits on battery saves massive battery "
                      "runtime.",
                      engine->isEDRClamped(), [engine](bool clamped) { engine->setEDRClamping(clamped); });
}

// The value comes in as a finished node rather than a string, so that the caller can tint it
// before it is placed between the label and the detail line.
Node figure(std::string label, Node value, std::string detail) {
    return vstack(nodes(caption2Secondary(std::move(label)), std::move(value),
                        secondaryText(std::move(detail), systemFont(9)).singleLine()),
                  2, Alignment::leading);
}

// Sets the font but no colour, which leaves the caller free to add one: green for power in, orange
// for power out, none for the adapter rating.
Node figureValue(std::string content) {
    return text(std::move(content)).font(systemFont(14, FontWeight::bold, FontDesign::rounded));
}

// The input watts come from their own field and are not computed from the volts and amps printed
// beneath, so the two lines can differ slightly. The port count is the size of perPortOut; with no
// entries it reads "0 active port(s)" and the card ends after the summary.
Node powerDeliveryCard(const USBPowerTelemetry& usb) {
    std::vector<Node> content = nodes(
        hstack(nodes(image("bolt.fill").foreground(color(NamedColor::green)),
                     text("USB Power Delivery (In & Out)").font(subheadline(FontWeight::semibold)), spacer(),
                     caption2Secondary("AppleSmartBattery")),
               6),
        hstack(
            nodes(figure("USB-PD In",
                         figureValue(formatted("%.2f W", usb.powerInWatts)).foreground(color(NamedColor::green)),
                         formatted("%.1fV @ %.2fA", usb.voltageIn, usb.currentInAmps)),
                  divider().frame(Frame{.height = 36}),
                  figure("USB Ports Out",
                         figureValue(formatted("%.3f W", usb.totalPowerOutWatts)).foreground(color(NamedColor::orange)),
                         std::to_string(usb.perPortOut.size()) + " active port(s)"),
                  divider().frame(Frame{.height = 36}),
                  figure("Adapter Type", figureValue(std::to_string(usb.adapterRatingWatts) + "W"),
                         displayableName(usb.adapterDescription))),
            12));
    // The divider is added together with the rows, so an empty port list leaves no stray line at
    // the bottom of the card.
    if (!usb.perPortOut.empty()) {
        content.push_back(divider());
        std::vector<Node> rows;
        for (const auto& port : usb.perPortOut) {
            // Ports are measured in milliwatts, the summary above in watts: 2500 reads "2500.0 mW"
            // here, while the same amount reads "2.500 W" there.
            rows.push_back(usbPortRow(port, formatted("+ VConn: %.0fmW", port.vconnPowerMilliwatts),
                                      formatted("%.1f mW", port.totalPowerMilliwatts)));
        }
        content.push_back(vstack(std::move(rows), 4, Alignment::center));
    }
    return card(vstack(std::move(content), 8, Alignment::leading));
}

// isVampireDongle decides three things that belong together: the badge beside the name, the drain
// figure at the right and the red background. The row is keyed by the device's id, not by its
// position in the list.
Node deviceRow(const USBDeviceTelemetry& device) {
    std::vector<Node> nameLine =
        nodes(text(displayableName(device.name)).font(systemFont(12, FontWeight::medium)).singleLine());
    if (device.isVampireDongle) {
        nameLine.push_back(badge("VAMPIRE", NamedColor::red, 8));
    }
    std::vector<Node> items =
        nodes(vstack(nodes(hstack(std::move(nameLine), 4), caption2Secondary(displayableName(device.vendor) + " • " +
                                                                             displayableName(device.description))
                                                               .singleLine()),
                     1, Alignment::leading),
              spacer());
    if (device.isVampireDongle) {
        // Halves round away from zero (0.25 W reads ~0.3 W); printf alone would round them to even.
        const double tenths = std::round(device.estimatedStandbyWatts * 10) / 10;
        // Draws below 0.05 W read "~0.0 W": 0.04 * 10 = 0.4, which rounds to 0. This item follows
        // the spacer, which pushes it to the right edge.
        items.push_back(vstack(nodes(text(formatted("~%.1f W", tenths))
                                         .font(systemFont(12, FontWeight::bold, FontDesign::monospaced))
                                         .foreground(color(NamedColor::red)),
                                     secondaryText("Standby Drain", systemFont(9))),
                               1, Alignment::trailing));
    }
    return hstack(std::move(items))
        .padding(8)
        .cornerRadius(6)
        .background(device.isVampireDongle ? color(NamedColor::red, 0.08) : color(NamedColor::controlBackground))
        .keyed(device.id());
}

Node deviceCard(const std::vector<USBDeviceTelemetry>& devices) {
    std::vector<Node> content =
        nodes(hstack(nodes(image("cable.connector.horizontal").foreground(color(NamedColor::accent)),
                           text("Connected USB & Vampire Dongle Inspector").font(subheadline(FontWeight::semibold)),
                           spacer(), caption2Secondary("IOUSBHostDevice")),
                     6));
    // The heading stays when nothing is connected, and a single line of text takes the place of
    // the rows.
    if (devices.empty()) {
        content.push_back(secondaryText("No external USB-C devices connected.", caption()).padding(4, 0));
    } else {
        std::vector<Node> rows;
        rows.reserve(devices.size());
        for (const auto& device : devices) rows.push_back(deviceRow(device));
        content.push_back(vstack(std::move(rows), 6, Alignment::center));
    }
    return card(vstack(std::move(content), 8, Alignment::leading));
}

} // namespace

Node displayPortView(CorvaneEngine& engine) {
    return tabPage(nodes(tabHeader("Display EDR & USB-C Ports", "CoreDisplay & IOUSBHostDevice",
                                   "Clamp 1600-nit HDR power spikes on battery and identify vampire USB-C dongles."),
                         edrCard(&engine), powerDeliveryCard(engine.usbPower()),
                         deviceCard(engine.connectedUSBDevices())));
}

} // namespace corvane::ui
