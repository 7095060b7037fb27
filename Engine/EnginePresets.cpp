// Presets and the two persisted settings of the central engine.
#include "Engine/CorvaneEngine.h"

#include <algorithm>

namespace corvane {

namespace {

std::int64_t clampedChargeLimit(std::int64_t percent) { return std::clamp<std::int64_t>(percent, 50, 100); }

std::string_view statusLine(CorvanePreset preset) {
    switch (preset) {
    case CorvanePreset::balanced: return "Preset: Balanced Applied.";
    case CorvanePreset::roadWarrior: return "Preset: Road Warrior (Ultra Clamshell 0% Drain) Engaged.";
    case CorvanePreset::lowLatencyGaming: return "Preset: Low Latency Shield Engaged (AWDL Gated).";
    case CorvanePreset::devDocker: return "Preset: Dev Docker Reclamation Completed.";
    case CorvanePreset::ludicrousSpeed: return "Preset: Ludicrous Speed (All Cores Uncapped) Active.";
    }
    return {};
}

// The system power profile each preset asks for.
const char* powerProfileFor(CorvanePreset preset) {
    switch (preset) {
    case CorvanePreset::roadWarrior: return "power-saver";
    case CorvanePreset::lowLatencyGaming:
    case CorvanePreset::ludicrousSpeed: return "performance";
    case CorvanePreset::balanced:
    case CorvanePreset::devDocker: return "balanced";
    }
    return "balanced";
}

} // namespace

void CorvaneEngine::applyPreset(CorvanePreset preset) {
    assign(currentPreset_, preset, EngineProperty::currentPreset);
    std::vector<std::string> problems;
    auto note = [&problems](const OperationResult& result) {
        if (!result.success && !result.message.empty()) problems.push_back(result.message);
    };
    switch (preset) {
    case CorvanePreset::balanced:
        services_.sleepRadio().setZeroDarkWakeSleep(false);
        services_.sleepRadio().setAWDLGated(false);
        note(services_.battery().setChargeLimit(80));
        services_.display().setEDRClamping(true);
        break;
    case CorvanePreset::roadWarrior: {
        services_.sleepRadio().setZeroDarkWakeSleep(true);
        services_.sleepRadio().setAWDLGated(true);
        note(services_.battery().setChargeLimit(80));
        services_.display().setEDRClamping(true);
        const std::size_t pinned = std::min<std::size_t>(topProcesses_.size(), 5);
        for (std::size_t i = 0; i < pinned; ++i) services_.scheduler().pinToECores(topProcesses_[i].pid);
        break;
    }
    case CorvanePreset::lowLatencyGaming:
        services_.sleepRadio().setAWDLGated(true);
        services_.display().setEDRClamping(false);
        break;
    case CorvanePreset::devDocker: {
        std::weak_ptr<CorvaneEngine*> weak = self_;
        std::weak_ptr<EventLoop> weakLoop = loop_;
        for (const auto& vm : detectedVMs_) {
            ++pendingReclamations_;
            // The completion arrives on a background thread; only the main thread touches the engine.
            services_.vms().triggerLiveReclamation(vm, [weak, weakLoop](OperationResult outcome) {
                auto loop = weakLoop.lock();
                if (!loop) return;
                loop->post([weak, message = std::move(outcome.message)]() mutable {
                    auto engine = weak.lock();
                    if (!engine) return;
                    --(*engine)->pendingReclamations_;
                    (*engine)->setStatusMessage(std::move(message));
                });
            });
        }
        services_.memory().purgeInactiveRAM();
        break;
    }
    case CorvanePreset::ludicrousSpeed:
        for (const auto& process : topProcesses_) {
            services_.scheduler().unpinFromECores(process.pid);
            services_.scheduler().stopPWMDutyCycle(process.pid);
        }
        services_.display().setEDRClamping(false);
        break;
    }
    note(services_.powerProfiles().setProfile(powerProfileFor(preset)));
    std::string joinedProblems;
    for (const auto& problem : problems) joinedProblems += (joinedProblems.empty() ? "" : " ") + problem;
    lastPresetProblems_ = joinedProblems;
    setStatusMessage(std::string(statusLine(preset)) + (joinedProblems.empty() ? "" : " " + joinedProblems));
    refreshAll();
}

void CorvaneEngine::setChargeLimit(std::int64_t percent) {
    const std::int64_t clamped = clampedChargeLimit(percent);
    assign(customChargeLimit_, static_cast<double>(clamped), EngineProperty::customChargeLimit);
    const auto applied = services_.battery().setChargeLimit(clamped);
    const auto saved = defaults_->setInteger(kChargeLimitKey, clamped);
    if (!saved) setStatusMessage(saveFailureMessage("charge limit", saved));
    else if (!applied.success) setStatusMessage(applied.message);
    else setStatusMessage("Charge limit set to " + std::to_string(clamped) + "%.");
    refreshTick();
}

void CorvaneEngine::setMenuBarDisplayMode(MenuBarDisplayMode mode) {
    assign(menuBarDisplayMode_, mode, EngineProperty::menuBarDisplayMode);
    // Shown for this run either way; only a failed save is worth a status line.
    if (const auto saved = defaults_->setString(kMenuBarDisplayModeKey, std::string(rawValue(mode))); !saved) {
        setStatusMessage(saveFailureMessage("menu bar metric", saved));
    }
}

} // namespace corvane
