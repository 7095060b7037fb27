/*
 * Ties the enumerations to their display texts through constant tables, and works out the share of
 * RAM in use. Each enumeration has one text table that serves three ways: rawValue reads it from
 * value to text, fromRawValue from text to value, and allCases lists its values in table order.
 * Changing a text therefore also changes what fromRawValue accepts. Tab icons sit in a table of
 * their own, read only from value to icon name.
 */
#include "Models/CorvaneTypes.h"

#include <algorithm>
#include <array>
#include <utility>

namespace corvane {

double SystemMemoryTelemetry::usedRAMPercent() const {
    // An unfilled record has a zero total; this returns 0 instead of dividing by it.
    if (totalRAMBytes == 0) {
        return 0;
    }
    // Inactive and free bytes stay out of the sum. Each counter becomes a double before adding, so
    // the sum cannot wrap at 64 bits.
    const double used =
        static_cast<double>(activeBytes) + static_cast<double>(wiredBytes) + static_cast<double>(compressedBytes);
    // With 16 GiB in total and 4 active, 2 wired and 2 compressed, this gives 50. The clamp holds
    // the result at 100 when the counters add up to more than the total.
    return std::clamp(used / static_cast<double>(totalRAMBytes) * 100.0, 0.0, 100.0);
}

namespace {

template <typename Enum, std::size_t N>
std::optional<Enum> lookup(const std::array<std::pair<Enum, std::string_view>, N>& table, std::string_view raw) {
    for (const auto& [value, text] : table) {
        if (text == raw) {
            return value;
        }
    }
    return std::nullopt;
}

template <typename Enum, std::size_t N>
std::string_view textOf(const std::array<std::pair<Enum, std::string_view>, N>& table, Enum value) {
    for (const auto& [candidate, text] : table) {
        if (candidate == value) {
            return text;
        }
    }
    // A value without a row gives an empty view, not an error. Views of rows stay valid for the
    // whole run, since they point at string literals.
    return {};
}

template <typename Enum, std::size_t N>
std::vector<Enum> casesOf(const std::array<std::pair<Enum, std::string_view>, N>& table) {
    std::vector<Enum> cases;
    cases.reserve(N);
    for (const auto& entry : table) {
        cases.push_back(entry.first);
    }
    return cases;
}

// Keep the array size equal to the number of rows: a spare slot would hold the first enumerator
// with an empty text, and casesOf would list that value twice.
constexpr std::array<std::pair<CorvanePreset, std::string_view>, 5> kPresets{{
    {CorvanePreset::balanced, "Balanced"},
    {CorvanePreset::roadWarrior, "Road Warrior (Ultra Clamshell)"},
    {CorvanePreset::lowLatencyGaming, "Low Latency Shield"},
    {CorvanePreset::devDocker, "Developer VM / Docker"},
    {CorvanePreset::ludicrousSpeed, "Ludicrous Speed (Max P-Core)"},
}};

constexpr std::array<std::pair<MenuBarDisplayMode, std::string_view>, 5> kModes{{
    {MenuBarDisplayMode::watts, "Watts"},
    {MenuBarDisplayMode::cpu, "CPU %"},
    {MenuBarDisplayMode::ram, "RAM %"},
    {MenuBarDisplayMode::battery, "Battery %"},
    {MenuBarDisplayMode::temperature, "Temp"},
}};

constexpr std::array<std::pair<CorvaneTab, std::string_view>, 8> kTabs{{
    {CorvaneTab::dashboard, "Dashboard"},
    {CorvaneTab::power, "Power & SoC"},
    {CorvaneTab::scheduler, "Threads"},
    {CorvaneTab::memory, "Memory & NAND"},
    {CorvaneTab::vm, "VM & Docker"},
    {CorvaneTab::battery, "Battery PMU"},
    {CorvaneTab::sleep, "Sleep & Radio"},
    {CorvaneTab::display, "Display & USB"},
}};

constexpr std::array<std::pair<CorvaneTab, std::string_view>, 8> kTabIcons{{
    {CorvaneTab::dashboard, "gauge.with.needle.fill"},
    {CorvaneTab::power, "bolt.fill"},
    {CorvaneTab::scheduler, "cpu"},
    {CorvaneTab::memory, "memorychip"},
    {CorvaneTab::vm, "shippingbox"},
    {CorvaneTab::battery, "bolt.batteryblock.fill"},
    {CorvaneTab::sleep, "moon.zzz"},
    {CorvaneTab::display, "display"},
}};

} // namespace

std::string_view rawValue(CorvanePreset preset) { return textOf(kPresets, preset); }
std::string_view rawValue(MenuBarDisplayMode mode) { return textOf(kModes, mode); }
std::string_view rawValue(CorvaneTab tab) { return textOf(kTabs, tab); }
std::string_view tabIcon(CorvaneTab tab) { return textOf(kTabIcons, tab); }

template <> std::optional<CorvanePreset> fromRawValue<CorvanePreset>(std::string_view raw) {
    return lookup(kPresets, raw);
}
template <> std::optional<MenuBarDisplayMode> fromRawValue<MenuBarDisplayMode>(std::string_view raw) {
    return lookup(kModes, raw);
}
template <> std::optional<CorvaneTab> fromRawValue<CorvaneTab>(std::string_view raw) { return lookup(kTabs, raw); }

template <> const std::vector<CorvanePreset>& allCases<CorvanePreset>() {
    // Built once, on the first call; later calls return a reference to the same vector.
    static const std::vector<CorvanePreset> cases = casesOf(kPresets);
    return cases;
}
template <> const std::vector<MenuBarDisplayMode>& allCases<MenuBarDisplayMode>() {
    static const std::vector<MenuBarDisplayMode> cases = casesOf(kModes);
    return cases;
}
template <> const std::vector<CorvaneTab>& allCases<CorvaneTab>() {
    static const std::vector<CorvaneTab> cases = casesOf(kTabs);
    return cases;
}

} // namespace corvane
