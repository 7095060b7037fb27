#include "Subsystems/SleepRadioOptimizer.h"

#include <array>
#include <utility>

namespace corvane {

namespace {

constexpr const char* pmsetPath = "/usr/bin/pmset";
constexpr const char* ifconfigPath = "/sbin/ifconfig";
constexpr const char* awdlInterface = "awdl0";

// The order matters to no one but is kept stable so runs are comparable.
constexpr std::array<const char*, 4> wakeSettings = {"tcpkeepalive", "womp", "powernap", "proximitywake"};

std::string failureText(const std::string& launchPath, const CommandResult& result) {
    if (!result.started) return launchPath + " could not be started.";
    if (result.timedOut) return launchPath + " did not finish.";
    if (!result.exitStatus) return launchPath + " was ended by a signal.";
    return launchPath + " exited with status " + std::to_string(*result.exitStatus) + ".";
}

} // namespace

SleepRadioOptimizerEngine::SleepRadioOptimizerEngine(std::shared_ptr<CommandRunner> runner)
    : runner_(std::move(runner)) {}

CommandResult SleepRadioOptimizerEngine::execute(const std::string& launchPath,
                                                 const std::vector<std::string>& arguments) {
    if (!runner_) return {};
    return runner_->run(launchPath, arguments, CaptureMode::mergedOutputAndError);
}

std::string SleepRadioOptimizerEngine::runCommand(const std::string& launchPath,
                                                  const std::vector<std::string>& arguments) {
    return execute(launchPath, arguments).output;
}

std::optional<std::string> SleepRadioOptimizerEngine::runSetting(const std::string& launchPath,
                                                                 const std::vector<std::string>& arguments) {
    const auto result = execute(launchPath, arguments);
    if (result.succeeded()) return std::nullopt;
    return failureText(launchPath, result);
}

OperationResult SleepRadioOptimizerEngine::setZeroDarkWakeSleep(bool enabled) {
    std::lock_guard lock(mutex_);
    const std::string value = enabled ? "0" : "1";
    for (const char* setting : wakeSettings) {
        // Stop at the first refusal: the flag must not claim a state the system was never put in.
        if (auto failure = runSetting(pmsetPath, {"-a", setting, value})) {
            return {false, std::string("Failed to set ") + setting + ": " + *failure};
        }
    }
    zeroDarkWakeEnabled_ = enabled;
    zeroDarkWakeKnown_ = true;
    if (enabled) return {true, "Zero dark-wake sleep engaged. tcpkeepalive, womp, and powernap disabled."};
    return {true, "Standard sleep mode restored."};
}

OperationResult SleepRadioOptimizerEngine::setAWDLGated(bool gated) {
    std::lock_guard lock(mutex_);
    if (auto failure = runSetting(ifconfigPath, {awdlInterface, gated ? "down" : "up"})) {
        return {false, std::string(gated ? "Failed to take down " : "Failed to bring up ") + awdlInterface + ": " +
                           *failure};
    }
    awdlGated_ = gated;
    awdlGatedKnown_ = true;
    if (gated) return {true, "AWDL radio gated (awdl0 down). Wi-Fi channel hopping eliminated."};
    return {true, "AWDL restored (AirDrop/Sidecar active)."};
}

void SleepRadioOptimizerEngine::checkCurrentStatus() {
    std::lock_guard lock(mutex_);
    readBackLocked();
}

void SleepRadioOptimizerEngine::readBackLocked() {
    // pmset pads its columns: "tcpkeepalive" then eight spaces then the value.
    zeroDarkWakeEnabled_ = runCommand(pmsetPath, {"-g"}).find("tcpkeepalive        0") != std::string::npos;
    awdlGated_ = runCommand(ifconfigPath, {awdlInterface}).find("UP") == std::string::npos;
    zeroDarkWakeKnown_ = awdlGatedKnown_ = true;
}

bool SleepRadioOptimizerEngine::isZeroDarkWakeEnabled() {
    std::lock_guard lock(mutex_);
    if (!zeroDarkWakeKnown_) readBackLocked();
    return zeroDarkWakeEnabled_;
}

bool SleepRadioOptimizerEngine::isAWDLGated() {
    std::lock_guard lock(mutex_);
    if (!awdlGatedKnown_) readBackLocked();
    return awdlGated_;
}

} // namespace corvane
