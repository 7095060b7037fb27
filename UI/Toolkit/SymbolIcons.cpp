/*
 * Keeps one table of symbol names and their icon theme names, and looks symbols up in it. The rows
 * are compared in order on each lookup, with no index beside the table to keep in step. The status
 * item's rows must spell their symbols exactly as computeStatusVisualState() does, or the lookup
 * finds nothing.
 */
#include "UI/Toolkit/SymbolIcons.h"

namespace corvane::ui {

// The table is built once, on the first call, and the same object is returned from then on, so the
// reference stays valid for callers that keep it. Its rows are string views into literals; a row
// made from a temporary string would dangle. Different symbols may share an icon, as "shippingbox"
// and "shippingbox.fill" do, so an icon name does not lead back to one symbol.
const std::vector<SymbolIcon>& symbolIconTable() {
    static const std::vector<SymbolIcon> table = {
        // Status item
        {"bolt.shield.fill", "corvane-bolt-shield-symbolic"},
        {"thermometer.high", "corvane-thermometer-high-symbolic"},
        {"battery.0", "battery-level-0-symbolic"},
        {"battery.25", "battery-level-20-symbolic"},
        {"memorychip.fill", "corvane-memorychip-fill-symbolic"},
        {"leaf.fill", "corvane-leaf-fill-symbolic"},
        {"cable.connector.horizontal", "corvane-cable-connector-symbolic"},
        {"bolt.fill", "corvane-bolt-fill-symbolic"},
        {"powerplug.fill", "corvane-powerplug-fill-symbolic"},
        // Header and tabs
        {"gauge.with.needle.fill", "power-profile-performance-symbolic"},
        {"cpu", "corvane-cpu-symbolic"},
        {"memorychip", "corvane-memorychip-symbolic"},
        {"shippingbox", "package-x-generic-symbolic"},
        {"bolt.batteryblock.fill", "battery-full-charging-symbolic"},
        {"moon.zzz", "corvane-moon-zzz-symbolic"},
        {"display", "video-display-symbolic"},
        {"checkmark.circle.fill", "corvane-checkmark-circle-fill-symbolic"},
        {"circle", "corvane-circle-symbolic"},
        {"power", "system-shutdown-symbolic"},
        // Dashboard
        {"menubar.rectangle", "corvane-menubar-rectangle-symbolic"},
        {"internaldrive", "drive-harddisk-solidstate-symbolic"},
        {"battery.75", "battery-level-70-symbolic"},
        {"moon.zzz.fill", "corvane-moon-zzz-fill-symbolic"},
        {"antenna.radiowaves.left.and.right", "corvane-antenna-radiowaves-symbolic"},
        {"sun.max.fill", "weather-clear-symbolic"},
        {"shippingbox.fill", "package-x-generic-symbolic"},
        // Power
        {"gamecontroller.fill", "input-gaming-symbolic"},
        {"brain.head.profile", "corvane-brain-symbolic"},
        {"bolt.horizontal.fill", "corvane-bolt-horizontal-fill-symbolic"},
        {"arrow.down.circle.fill", "corvane-arrow-down-circle-fill-symbolic"},
        {"arrow.up.circle.fill", "corvane-arrow-up-circle-fill-symbolic"},
        // Threads
        {"leaf", "corvane-leaf-symbolic"},
        {"slider.horizontal.3", "corvane-sliders-symbolic"},
        {"play.fill", "media-playback-start-symbolic"},
        {"pause.fill", "media-playback-pause-symbolic"},
        // Memory, VM, battery, sleep
        {"internaldrive.fill", "drive-harddisk-solidstate-symbolic"},
        {"exclamationmark.triangle.fill", "dialog-warning-symbolic"},
        {"arrow.down.forward.and.arrow.up.backward", "corvane-arrows-inward-symbolic"},
        {"thermometer.medium", "corvane-thermometer-medium-symbolic"},
        {"exclamationmark.octagon.fill", "corvane-exclamationmark-octagon-fill-symbolic"},
        {"lightbulb.fill", "corvane-lightbulb-fill-symbolic"},
    };
    return table;
}

std::string iconNameForSymbol(const std::string& symbol) {
    for (const auto& row : symbolIconTable()) {
        // The match is exact and case-sensitive, and the first row wins, so a second row for the
        // same symbol would have no effect. "battery.25" gives "battery-level-20-symbolic", copied
        // into a string the caller owns.
        if (row.symbol == symbol) return std::string(row.iconName);
    }
    // A misspelt symbol ends here without an error, so a new symbol needs its row in the table.
    return {};
}

} // namespace corvane::ui
