/*
 * Derives the status item's symbol, title and tooltip from the engine's current properties. The
 * title follows the display mode alone, while the symbol and tooltip come from one chain of
 * conditions in which the first match wins. The order of the branches is therefore their priority,
 * and moving one changes what the user sees when several hold at once. Nothing is kept between
 * calls.
 */
#include "UI/StatusVisualState.h"

#include "Engine/CorvaneEngine.h"
#include "UI/TextFormat.h"

#include <algorithm>

namespace corvane::ui {

namespace {

// The title never shows 100 or more except in battery mode, so its width stays bounded.
constexpr double kMaxTitleWatts = 99.9;
// Whole because the title prints it with %.0f, which rounds: a cap of 99.9 would still show as
// 100.
constexpr double kMaxTitlePercent = 99.0;

std::string titleText(const CorvaneEngine& engine, double socWatts, double memoryUsedPercent) {
    switch (engine.menuBarDisplayMode()) {
    case MenuBarDisplayMode::watts: return formatted(" %.1fW", clampedValue(socWatts, 0, kMaxTitleWatts));
    case MenuBarDisplayMode::cpu:
        return formatted(" %.0f%%", clampedValue(engine.overallCPUPercent(), 0, kMaxTitlePercent));
    case MenuBarDisplayMode::ram: return formatted(" %.0f%%", std::min(memoryUsedPercent, kMaxTitlePercent));
    case MenuBarDisplayMode::battery:
        // No battery, no charge to show.
        if (!engine.batteryState().isBatteryPresent) return " --%";
        // The cast makes the argument match %lld whatever integer type the charge has.
        return formatted(" %lld%%", static_cast<long long>(engine.batteryState().chargePercent));
    case MenuBarDisplayMode::temperature: {
        const auto celsius = engine.displayedTemperatureCelsius();
        return celsius ? formatted(" %.0f\u00B0C", *celsius) : std::string(" --\u00B0C");
    }
    }
    // Reached only by a mode value that no case above names; the title is then empty.
    return {};
}

// One sign on one process is enough. A duty cycle counts as soon as it is set, whatever its value,
// and an empty list gives false.
bool anyProcessThrottled(const std::vector<ProcessFootprint>& processes) {
    return std::any_of(processes.begin(), processes.end(), [](const ProcessFootprint& process) {
        return process.isBackgroundQoS || process.pwmDutyCycle.has_value() || process.isSuspended;
    });
}

} // namespace

StatusVisualState computeStatusVisualState(const CorvaneEngine& engine) {
    const BatteryPMUState& battery = engine.batteryState();
    const SystemMemoryTelemetry& memory = engine.systemMemory();
    const double socWatts = engine.clusterPower().totalWatts();
    const double memoryUsedPercent = memory.usedRAMPercent();
    const std::string soc = formatted("%.1fW", socWatts);

    StatusVisualState state;
    state.titleText = titleText(engine, socWatts, memoryUsedPercent);

    // Exactly 35.0 does not trigger this branch, but an active charge pause does at whatever
    // temperature.
    if (battery.batteryTemperatureCelsius > 35.0 || battery.thermalChargePauseActive) {
        state.symbolName = "thermometer.high";
        state.tooltipText = formatted("High Battery Temp: %.1f\u00B0C (>35\u00B0C Thermal Pause Active) | SoC: %.1fW",
                                      battery.batteryTemperatureCelsius, socWatts);
    } else if (battery.chargePercent <= 20 && !battery.isPluggedIn) {
        // A charge of 10 gives battery.0, while 11 to 20 give battery.25. A plugged-in machine at
        // 15% skips this branch and can reach the charging one further down.
        state.symbolName = battery.chargePercent <= 10 ? "battery.0" : "battery.25";
        state.tooltipText = "Low Battery: " + std::to_string(battery.chargePercent) + "% Remaining | SoC: " + soc;
    } else if ((memory.totalRAMBytes > 0 && memoryUsedPercent > 85.0) || !engine.leakAlerts().empty()) {
        // With a RAM total of 0 the percentage is ignored, yet a single leak alert still selects
        // this branch. Exactly 85.0% does not.
        state.symbolName = "memorychip.fill";
        state.tooltipText = formatted("High Memory Pressure: %.1f%% used | %zu Leak Alert(s) | SoC: %.1fW",
                                      memoryUsedPercent, engine.leakAlerts().size(), socWatts);
    } else if (anyProcessThrottled(engine.topProcesses())) {
        state.symbolName = "leaf.fill";
        state.tooltipText = "Throttling Active (E-Core Pinning / PWM Duty Capping) | SoC: " + soc;
    } else if (engine.usbPower().totalPowerOutWatts > 1.0) {
        // Needs strictly more than 1.0 W going out, and takes precedence over charging when both
        // hold.
        state.symbolName = "cable.connector.horizontal";
        state.tooltipText = formatted("USB Power Out: %.2fW delivered to peripherals | SoC: %.1fW",
                                      engine.usbPower().totalPowerOutWatts, socWatts);
    } else if (battery.isCharging) {
        state.symbolName = "bolt.fill";
        state.tooltipText =
            formatted("Charging: %lld%% (USB-PD In: %.1fW) | SoC: %.1fW", static_cast<long long>(battery.chargePercent),
                      engine.usbPower().powerInWatts, socWatts);
    } else if (battery.hardwareACPassThrough) {
        state.symbolName = "powerplug.fill";
        state.tooltipText = "Hardware AC Pass-Through Active (0% Battery Wear) | SoC: " + soc;
    } else {
        // The fallback when no condition above holds, so the symbol and tooltip are set on each
        // path.
        state.symbolName = "bolt.shield.fill";
        state.tooltipText = "Corvane: System Healthy | SoC: " + soc;
    }
    return state;
}

} // namespace corvane::ui
