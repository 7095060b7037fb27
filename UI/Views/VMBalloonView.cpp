/*
 * Builds the VM page from the engine's list of detected machines: a header over either one
 * placeholder card or one card per machine. vmBalloonView picks the branch, machineRow lays out a
 * card, and balloonRow adds a line to it when the machine carries balloon figures. Reclaiming and
 * giving back start only from button callbacks, which hold a raw engine pointer, so the engine
 * must outlive the returned tree.
 */
#include "UI/Views/VMBalloonView.h"

#include "Models/FormattedText.h"
#include "Engine/CorvaneEngine.h"
#include "Models/Utf8Text.h"
#include "UI/Views/TabSection.h"

namespace corvane::ui {

using namespace tabs;

namespace {

Node emptyState() {
    return vstack(nodes(image("shippingbox.fill").font(systemFont(32)).foreground(color(NamedColor::secondary, 0.6)),
                        text("No Active Linux VMs or Docker Instances Detected").font(subheadline(FontWeight::medium)),
                        secondaryText("Supported engines: Docker Desktop, OrbStack, Lima, Tart, QEMU, and native Apple "
                                      "Virtualization.framework VMs.",
                                      caption())
                            .padding(0, 20)),
                  8, Alignment::center)
        .padding(24)
        .frame(Frame{.fillsWidth = true})
        .background(color(NamedColor::controlBackground))
        .cornerRadius(8);
}

// A machine whose balloon could be read: what the guest has, what the balloon holds, and giving it back.
Node balloonRow(const DetectedVirtualMachine::Balloon& balloon, const DetectedVirtualMachine& vm,
                CorvaneEngine* engine) {
    // Memory held is the full size less what the guest has: 4096 full and 3072 in the guest gives
    // 1024. When the full size is zero or not above the guest's, the result is 0, never negative.
    const double held = balloon.fullMemoryMB > balloon.guestMemoryMB ? balloon.fullMemoryMB - balloon.guestMemoryMB : 0;
    // Without a positive full size there is no total to show, so the text drops the "of" part.
    const std::string guest = balloon.fullMemoryMB > 0
                                  ? formatted("Guest %.0f of %.0f MB", balloon.guestMemoryMB, balloon.fullMemoryMB)
                                  : formatted("Guest %.0f MB", balloon.guestMemoryMB);
    std::vector<Node> items = nodes(image("memorychip").font(systemFont(10)).foreground(color(NamedColor::accent)),
                                    secondaryText(guest + formatted(" • balloon %.0f MB", held), caption()), spacer());
    // Below 1 MB there is nothing worth giving back, so the button is left out; 0.4 MB held reads
    // as "balloon 0 MB" with no button.
    if (held >= 1) {
        // Capturing `vm` copies the machine although the parameter is a reference. The callback
        // can run long after this function returns, when the list the reference points into may
        // have changed, so capturing by reference would risk a dangling one.
        items.push_back(button("Give Memory Back", [engine, vm] { engine->giveMemoryBack(vm); })
                            .bordered()
                            .font(caption())
                            .describedAs(displayableName(vm.name)));
    }
    return hstack(std::move(items), 4);
}

Node machineRow(const DetectedVirtualMachine& vm, CorvaneEngine* engine) {
    Node top = hstack(nodes(
        vstack(nodes(text(displayableName(vm.name)).font(systemFont(13, FontWeight::semibold)).singleLine(),
                     caption2Secondary(displayableName(vm.vmType) + " • PID " + std::to_string(vm.pid)).singleLine()),
               2, Alignment::leading),
        spacer(),
        vstack(nodes(text(formatted("%.1f MB", vm.memoryFootprintMB))
                         .font(systemFont(13, FontWeight::bold, FontDesign::monospaced)),
                     caption2Secondary("Host Footprint")),
               1, Alignment::trailing)));
    // The reclaim button captures its own copy of the machine too. Its title is the same on every
    // card, so the machine's name is passed as the description to tell the buttons apart.
    Node bottom =
        hstack(nodes(hstack(nodes(image("arrow.down.forward.and.arrow.up.backward")
                                      .font(systemFont(10))
                                      .foreground(color(NamedColor::accent)),
                                  secondaryText(formatted("~%.0f MB Reclaimable", vm.balloonReclaimableMB), caption())),
                            4),
                     spacer(),
                     button("Reclaim RAM Live", [engine, vm] { engine->reclaimVM(vm); })
                         .bordered()
                         .font(caption())
                         .background(color(NamedColor::accent))
                         .foreground(color(NamedColor::white))
                         .describedAs(displayableName(vm.name))));
    // The reclaim line is present for every machine; the balloon line is appended last, and only
    // when the optional holds a value.
    std::vector<Node> parts = nodes(std::move(top), divider(), std::move(bottom));
    if (vm.balloon) parts.push_back(balloonRow(*vm.balloon, vm, engine));
    // The key comes from the machine's id rather than its position, so a card keeps its identity
    // when machines before it come or go.
    return vstack(std::move(parts), 8, Alignment::leading)
        .padding(10)
        .background(color(NamedColor::controlBackground))
        .cornerRadius(8)
        .keyed(vm.id());
}

} // namespace

Node vmBalloonView(CorvaneEngine& engine) {
    Node content;
    if (engine.detectedVMs().empty()) {
        content = vstack(nodes(emptyState())).padding(EdgeInsets{0, 10, 0, 10});
    } else {
        std::vector<Node> rows;
        for (const auto& vm : engine.detectedVMs()) rows.push_back(machineRow(vm, &engine));
        content = vstack(std::move(rows), 8, Alignment::center).padding(EdgeInsets{0, 10, 0, 10});
    }
    return tabPage(nodes(tabHeader("Linux VMs & Docker Virtio Ballooning", "VZVirtioTraditionalMemoryBalloonDevice",
                                   "Reclaim unused guest RAM back to macOS dynamically without rebooting the VM."),
                         std::move(content)));
}

} // namespace corvane::ui
