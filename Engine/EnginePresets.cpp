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
    const std::uint64_t applied = ++presetsApplied_;
    presetFailures_.clear();
    // A refusal's message names its step; one without says which step it was.
    auto note = [this](const OperationResult& result, const char* step) {
        if (result.success) return;
        presetFailures_.push_back(result.message.empty() ? "Failed to " + std::string(step) + "." : result.message);
    };
    // A step on one process: its refusal names the step and the process.
    auto noteFor = [this](const OperationResult& result, const char* step, Pid pid) {
        if (result.success) return;
        presetFailures_.push_back("Failed to " + std::string(step) + " " + processLabel(pid) +
                                  (result.message.empty() ? "" : ": " + result.message) + ".");
    };
    ThreadScheduler& scheduler = services_.scheduler();
    switch (preset) {
    case CorvanePreset::balanced:
        note(services_.sleepRadio().setZeroDarkWakeSleep(false), "turn zero dark-wake sleep off");
        note(services_.sleepRadio().setAWDLGated(false), "bring the peer-to-peer radio up");
        note(services_.battery().setChargeLimit(80), "set the charge limit");
        services_.display().setEDRClamping(true);
        break;
    case CorvanePreset::roadWarrior: {
        note(services_.sleepRadio().setZeroDarkWakeSleep(true), "turn zero dark-wake sleep on");
        note(services_.sleepRadio().setAWDLGated(true), "take the peer-to-peer radio down");
        note(services_.battery().setChargeLimit(80), "set the charge limit");
        services_.display().setEDRClamping(true);
        // The desktop's own processes (and ours) slow every window when pinned: the next ones take their places.
        const std::vector<Pid> desktop = scheduler.desktopProcesses();
        std::size_t pinned = 0;
        for (const auto& process : topProcesses_) {
            if (pinned == 5) break;
            if (std::find(desktop.begin(), desktop.end(), process.pid) != desktop.end()) continue;
            noteFor(scheduler.pinToECores(process.pid), "pin", process.pid);
            ++pinned;
        }
        break;
    }
    case CorvanePreset::lowLatencyGaming:
        note(services_.sleepRadio().setAWDLGated(true), "take the peer-to-peer radio down");
        services_.display().setEDRClamping(false);
        break;
    case CorvanePreset::devDocker: {
        std::weak_ptr<CorvaneEngine*> weak = self_;
        std::weak_ptr<EventLoop> weakLoop = loop_;
        for (const auto& vm : detectedVMs_) {
            ++pendingReclamations_;
            // The completion arrives on a background thread; only the main thread touches the engine.
            services_.vms().triggerLiveReclamation(vm, [weak, weakLoop, applied](OperationResult outcome) {
                auto loop = weakLoop.lock();
                if (!loop) return;
                loop->post(
                    [weak, applied, reclaimed = outcome.success, message = std::move(outcome.message)]() mutable {
                        auto engine = weak.lock();
                        if (!engine) return;
                        CorvaneEngine& onMain = **engine;
                        --onMain.pendingReclamations_;
                        // A failure joins what this preset could not do; once another preset ran, it is news of its own.
                        if (applied != onMain.presetsApplied_)
                            return onMain.setStatusMessage(std::move(message), !reclaimed);
                        if (!reclaimed) {
                            onMain.presetFailures_.push_back(std::move(message));
                            return onMain.showPresetOutcome();
                        }
                        // Each machine's news replaces the preset's line, unless something failed that it would hide.
                        if (onMain.presetFailures_.empty()) onMain.setStatusMessage(std::move(message));
                    });
            });
        }
        note(services_.memory().purgeInactiveRAM(), "purge memory caches");
        break;
    }
    case CorvanePreset::ludicrousSpeed:
        for (const auto& process : topProcesses_) {
            // A process that was not pinned stays unpinned whatever the answer: only a pinned one can fail.
            const OperationResult restored = scheduler.unpinFromECores(process.pid);
            if (process.isBackgroundQoS) noteFor(restored, "restore the priority of", process.pid);
            scheduler.stopPWMDutyCycle(process.pid);
        }
        services_.display().setEDRClamping(false);
        break;
    }
    note(services_.powerProfiles().setProfile(powerProfileFor(preset)), "set the power profile");
    showPresetOutcome();
    refreshAll();
}

void CorvaneEngine::showPresetOutcome() {
    std::string line(statusLine(currentPreset_));
    for (const auto& failure : presetFailures_) line += " " + failure;
    setStatusMessage(std::move(line), !presetFailures_.empty());
}

void CorvaneEngine::setChargeLimit(std::int64_t percent) {
    const std::int64_t clamped = clampedChargeLimit(percent);
    assign(customChargeLimit_, static_cast<double>(clamped), EngineProperty::customChargeLimit);
    const auto applied = services_.battery().setChargeLimit(clamped);
    const auto saved = defaults_->setInteger(kChargeLimitKey, clamped);
    if (!saved)
        setStatusMessage(saveFailureMessage("charge limit", saved), true);
    else if (!applied.success)
        setStatusMessage(applied.message, true);
    else
        setStatusMessage("Charge limit set to " + std::to_string(clamped) + "%.");
    refreshTick();
}

void CorvaneEngine::setMenuBarDisplayMode(MenuBarDisplayMode mode) {
    assign(menuBarDisplayMode_, mode, EngineProperty::menuBarDisplayMode);
    // Shown for this run either way; only a failed save is worth a status line.
    if (const auto saved = defaults_->setString(kMenuBarDisplayModeKey, std::string(rawValue(mode))); !saved) {
        setStatusMessage(saveFailureMessage("menu bar metric", saved), true);
    }
}

} // namespace corvane
