/*
 * Turns engine readings into the texts, colours, ratios and flags that the dashboard shows. The
 * functions read the engine through a const reference, except coreCountText, which takes just the
 * core counts and supplies the CPU card's subtitle. Nothing is kept between calls, so each
 * rendering derives its values anew. Missing hardware gets wording of its own in the cards, badges
 * and limit summary.
 */
#include "UI/Views/DashboardValues.h"

#include "Engine/CorvaneEngine.h"
#include "UI/TextFormat.h"

#include <algorithm>

namespace corvane::ui {

namespace {

// The SSD bar is full at this write rate, in MiB/s.
constexpr double kFullWriteRate = 50.0;

} // namespace

DashboardHealth dashboardHealth(const CorvaneEngine& engine) {
    const SystemMemoryTelemetry& memory = engine.systemMemory();
    const BatteryPMUState& battery = engine.batteryState();
    // The order of the tests is the ranking: at 36 °C and 90% memory use the heat title wins and
    // the memory title is not shown. Both limits are strict, so exactly 35.0 or 85.0 does not
    // trigger.
    if (battery.isBatteryPresent && battery.batteryTemperatureCelsius > 35.0) {
        return {"Thermal Protection Active", NamedColor::red};
    }
    // With a total of zero there is no share to judge, so the pressure test is skipped.
    if (memory.totalRAMBytes > 0 && memory.usedRAMPercent() > 85.0) return {"High RAM Pressure", NamedColor::orange};
    if (!engine.leakAlerts().empty()) return {"Memory Leak Detected", NamedColor::yellow};
    return {"System Healthy & Optimized", NamedColor::green};
}

std::string systemStatusSubtitle(const CorvaneEngine& engine) {
    const auto& processes = engine.topProcesses();
    // Counts over the whole list, not just the few rows the dashboard shows.
    const auto pinned = std::count_if(processes.begin(), processes.end(),
                                      [](const ProcessFootprint& process) { return process.isBackgroundQoS; });
    // Held in a std::string because %s needs a terminated C string that stays alive until the
    // formatted call below.
    const std::string preset(rawValue(engine.currentPreset()));
    // No temperature is shown where none was measured.
    const auto temperature = engine.displayedTemperatureCelsius();
    // The separator belongs to the optional piece, so a missing temperature leaves no doubled
    // bullet. 41.26 gives " • Temp: 41.3°C".
    const std::string temp = temperature ? formatted(" \u2022 Temp: %.1f\u00B0C", *temperature) : std::string();
    // The cast makes the argument match %lld; the type that count_if returns varies with the
    // platform.
    return formatted("%s Profile%s \u2022 %lld Pinned Task(s)", preset.c_str(), temp.c_str(),
                     static_cast<long long>(pinned));
}

std::string coreCountText(const CPUCoreCounts& cores) {
    if (cores.total() == 0) return "";
    // A total of 10 with 4 efficiency and 6 performance cores gives "10 Cores (4E + 6P)"; if
    // either kind is zero, the text is "10 Cores".
    if (cores.efficiency > 0 && cores.performance > 0)
        return formatted("%d Cores (%dE + %dP)", cores.total(), cores.efficiency, cores.performance);
    return formatted("%d Cores", cores.total());
}

std::string totalSystemDraw(const CorvaneEngine& engine) {
    return formatted("%.1f W", engine.clusterPower().totalWatts());
}

std::vector<DashboardMetricCard> dashboardMetricCards(const CorvaneEngine& engine) {
    const SystemMemoryTelemetry& memory = engine.systemMemory();
    const NANDWearTelemetry& nand = engine.nandWear();
    const BatteryPMUState& battery = engine.batteryState();
    const double memoryUsed = memory.usedRAMPercent();
    const double writeRate = nand.writeRateMBPerSec();

    std::vector<DashboardMetricCard> cards;
    // The card gets both a ratio and the history: it draws the bar, 0.425 for 42.5%, until two
    // samples exist.
    cards.push_back({.title = "CPU Activity",
                     .mainValue = formatted("%.1f%%", engine.overallCPUPercent()),
                     .subtitle = coreCountText(engine.cpuCores()),
                     .icon = "cpu",
                     .iconColor = color(NamedColor::orange),
                     .barRatio = engine.overallCPUPercent() / 100.0,
                     .barColor = color(NamedColor::orange),
                     .sparklineData = engine.cpuHistory()});
    // Swap is in decimal gigabytes: 2,500,000,000 bytes read "Swap: 2.5G".
    cards.push_back({.title = "RAM & Swap",
                     .mainValue = formatted("%.1f%%", memoryUsed),
                     .subtitle = formatted("Swap: %.1fG", static_cast<double>(memory.swapUsedBytes) / 1e9),
                     .icon = "memorychip",
                     .iconColor = color(NamedColor::purple),
                     .barRatio = memoryUsed / 100.0,
                     .barColor = color(NamedColor::purple),
                     .sparklineData = engine.ramHistory()});
    // A rate of 25 fills half the bar and 80 is held at full, while the subtitle prints the rate
    // uncapped. Without a history the card stays with its bar.
    cards.push_back({.title = "SSD NAND Wear",
                     .mainValue = formatted("%.2f TBW", nand.cumulativeTBW()),
                     .subtitle = formatted("Write: %.1f MB/s", writeRate),
                     .icon = "internaldrive",
                     .iconColor = color(NamedColor::blue),
                     .barRatio = std::min(writeRate / kFullWriteRate, 1.0),
                     .barColor = color(NamedColor::blue),
                     .sparklineData = std::nullopt});
    const Color batteryColor = color(battery.isCharging ? NamedColor::green : NamedColor::teal);
    // A placeholder card is added before returning, so the grid has four cards with or without a
    // battery.
    if (!battery.isBatteryPresent) {
        cards.push_back({.title = "Battery & Power",
                         .mainValue = "None",
                         .subtitle = "No battery",
                         .icon = "powerplug.fill",
                         .iconColor = color(NamedColor::secondary),
                         .barRatio = 0,
                         .barColor = color(NamedColor::secondary),
                         .sparklineData = std::nullopt});
        return cards;
    }
    // Pass-through is tested before charging: when both flags are set, the subtitle reads "AC
    // Bypass Active" while the icon and the green colour still follow isCharging.
    cards.push_back({.title = "Battery & Power",
                     .mainValue = std::to_string(battery.chargePercent) + "%",
                     .subtitle = battery.hardwareACPassThrough ? "AC Bypass Active"
                                 : battery.isCharging          ? "Charging"
                                                               : "On Battery",
                     .icon = battery.isCharging ? "bolt.batteryblock.fill" : "battery.75",
                     .iconColor = batteryColor,
                     .barRatio = static_cast<double>(battery.chargePercent) / 100.0,
                     .barColor = batteryColor,
                     .sparklineData = std::nullopt});
    return cards;
}

std::vector<QuickStatusBadge> dashboardStatusBadges(const CorvaneEngine& engine) {
    const std::size_t vms = engine.detectedVMs().size();
    // Missing hardware is tested first in the text and again in the flag, so a gate that is on
    // without its device reads "No P2P Radio" and its flag stays false.
    return {
        {"Clamshell",
         !engine.hasNetworkWakeSource()   ? "No Wake Source"
         : engine.isZeroDarkWakeEnabled() ? "Zero Wake"
                                          : "Normal",
         engine.hasNetworkWakeSource() && engine.isZeroDarkWakeEnabled(), "moon.zzz.fill"},
        {"AWDL Shield",
         !engine.hasPeerToPeerDevice() ? "No P2P Radio"
         : engine.isAWDLGated()        ? "Gated"
                                       : "Active",
         engine.hasPeerToPeerDevice() && engine.isAWDLGated(), "antenna.radiowaves.left.and.right"},
        {"EDR Clamp", engine.isEDRClamped() ? "500-Nit" : "Full HDR", engine.isEDRClamped(), "sun.max.fill"},
        {"VM Balloon", std::to_string(vms) + " Active", vms > 0, "shippingbox.fill"},
    };
}

std::string chargeLimitSummary(const CorvaneEngine& engine) {
    const BatteryPMUState& battery = engine.batteryState();
    // Here the limit has nothing to act on, so the text says what it applies to instead of naming
    // a charging state.
    if (!battery.isBatteryPresent || battery.lacksChargeThreshold) {
        return std::to_string(battery.chargeLimitPercent) + "% Limit (applies to a battery with a charge threshold)";
    }
    return std::to_string(battery.chargeLimitPercent) + "% Limit (" +
           (battery.hardwareACPassThrough ? "AC Bypass Active" : "Normal Charging") + ")";
}

} // namespace corvane::ui
