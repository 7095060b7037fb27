// preset/profile, charge-limit and menubar-metric.
#include "CLI/CommandLineInterface.h"

#include "CLI/ArgumentParsing.h"
#include "CLI/ChargeLimitInForce.h"
#include "Engine/CorvaneEngine.h"
#include "Engine/EventLoop.h"
#include "Engine/UserDefaults.h"
#include "Models/Utf8Text.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>

namespace corvane {

namespace {

// One accepted word, the preset it stands for and the line printed once that preset has been
// applied.
struct PresetName {
    std::string_view name;
    CorvanePreset preset;
    std::string_view confirmation;
};

// Synonyms are separate rows with the same preset and confirmation, so a changed confirmation must
// be changed in both. Names are matched exactly against lowered input and must be written in lower
// case.
constexpr std::array<PresetName, 7> kPresetNames{{
    {"balanced", CorvanePreset::balanced, "Applied Balanced Preset."},
    {"road-warrior", CorvanePreset::roadWarrior, "Applied Road Warrior (Zero Dark-Wake & E-Core Pinning) Preset."},
    {"clamshell", CorvanePreset::roadWarrior, "Applied Road Warrior (Zero Dark-Wake & E-Core Pinning) Preset."},
    {"gaming", CorvanePreset::lowLatencyGaming, "Applied Low Latency Shield (AWDL Gated) Preset."},
    {"dev", CorvanePreset::devDocker, "Applied Dev Docker Preset."},
    {"docker", CorvanePreset::devDocker, "Applied Dev Docker Preset."},
    {"ludicrous", CorvanePreset::ludicrousSpeed, "Applied Ludicrous Speed Preset."},
}};

// Has no failure result: a word that matches nothing, such as a misspelling, selects watts, just
// as "watts" itself does.
MenuBarDisplayMode modeForWord(std::string_view word) {
    if (word == "cpu") return MenuBarDisplayMode::cpu;
    if (word == "ram" || word == "mem") return MenuBarDisplayMode::ram;
    if (word == "battery" || word == "batt") return MenuBarDisplayMode::battery;
    if (word == "temp" || word == "temperature") return MenuBarDisplayMode::temperature;
    return MenuBarDisplayMode::watts;
}

} // namespace

void CommandLineInterface::handlePreset(const Arguments& args, std::ostream& out) {
    if (args.empty()) {
        out << "Available presets: balanced, road-warrior, gaming, dev, ludicrous\n";
        return;
    }
    applyPresetByName(lowercased(args[0]), out);
}

// Expects a name already in lower case, as handlePreset passes it; "Gaming" given here directly
// would not match.
void CommandLineInterface::applyPresetByName(const std::string& name, std::ostream& out) {
    const auto match = std::find_if(kPresetNames.begin(), kPresetNames.end(),
                                    [&](const PresetName& entry) { return entry.name == name; });
    if (match == kPresetNames.end()) {
        out << "Unknown preset '" << terminalText(name)
            << "'. Choices: balanced, road-warrior, gaming, dev, ludicrous.\n";
        return;
    }
    // The engine is asked for only after the name has matched, so a misspelt preset does not
    // create one.
    CorvaneEngine& engine = engine_();
    engine.applyPreset(match->preset);
    // The preset's line, then each step that failed, one a line.
    out << match->confirmation << '\n';
    // These are the failures known as soon as applyPreset returns; those of reclamations still
    // running are printed after the wait.
    for (const auto& failure : engine.presetFailures()) out << displayableName(failure) << '\n';
    // Flushed before the wait, so that the confirmation is visible while reclamations are still
    // running.
    out.flush();
    // Reclamations started in the background finish before the process ends; no tick runs meanwhile. Those
    // that fail say so as they finish.
    const std::size_t shown = engine.presetFailures().size();
    // Remembering the count lets the last loop print only what was added during the wait: with two
    // failures already printed, it starts at index 2. This relies on the list only growing
    // meanwhile.
    engine.stopTelemetryLoop();
    // Runs the event loop on this thread until the count of pending reclamations is zero. The
    // lambda's reference to the engine is good because runUntil returns before this function does.
    services_.loop()->runUntil([&engine] { return engine.pendingReclamations() == 0; });
    const auto& failures = engine.presetFailures();
    for (std::size_t i = shown; i < failures.size(); ++i) out << displayableName(failures[i]) << '\n';
}

void CommandLineInterface::handleChargeLimit(const Arguments& args, std::ostream& out) {
    auto defaults = services_.defaults();
    // A missing argument and one that is not a whole number, such as "80%", both come out empty,
    // so both lead to the report of the current limit and change nothing.
    const std::optional<std::int64_t> requested = args.empty() ? std::nullopt : parsePercent(args[0]);
    if (!requested) {
        const std::int64_t current = chargeLimitInForce(*defaults, services_.battery);
        out << "Current charge limit: " << current << "%. Usage: Corvane charge-limit <50-100>\n";
        return;
    }
    // Out-of-range requests are moved to the nearest bound and not refused: 30 becomes 50 and 120
    // becomes 100. The adjusted value is the one stored and applied.
    const std::int64_t clamped = std::clamp<std::int64_t>(*requested, 50, 100);
    // Stored first: a limit that cannot be kept is not applied either.
    if (const auto saved = defaults->setInteger(kChargeLimitKey, clamped); !saved) {
        out << saveFailureMessage("charge limit", saved) << '\n';
        return;
    }
    // The message says whether the batteries took it; the limit stays stored either way.
    out << services_.battery().setChargeLimit(clamped).message << '\n';
}

void CommandLineInterface::handleMenuBarMetric(const Arguments& args, std::ostream& out) {
    auto defaults = services_.defaults();
    if (args.empty()) {
        // The stored text is shown as it stands, without checking that it names a known mode,
        // which is why it goes through terminalText.
        const std::string stored = defaults->stringForKey(kMenuBarDisplayModeKey).value_or("Watts");
        out << "Current menu bar metric: " << terminalText(stored) << ". Options: watts, cpu, ram, battery, temp\n";
        return;
    }
    // Stores the mode's own raw value rather than the word typed, so "mem" and "ram" leave the
    // same setting.
    const std::string raw(rawValue(modeForWord(lowercased(args[0]))));
    if (const auto saved = defaults->setString(kMenuBarDisplayModeKey, raw); !saved) {
        out << saveFailureMessage("menu bar metric", saved) << '\n';
        return;
    }
    out << "Menu bar display metric set to: " << raw << '\n';
}

} // namespace corvane
