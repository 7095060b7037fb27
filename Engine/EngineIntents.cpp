// What the views ask of the engine: each action in one place, with its status line and refresh.
#include "Engine/CorvaneEngine.h"

#include <algorithm>

namespace corvane {

namespace {

// What the scheduler did to a process, or why it did not.
std::string outcomeLine(const OperationResult& result, std::string done, const std::string& failed) {
    // On success the result's own message is dropped. A failure takes it after a colon: "Failed to
    // suspend PID 42" with the message "denied" gives "Failed to suspend PID 42: denied.", and an
    // empty message leaves just the full stop, so callers pass failed without one.
    if (result) return done;
    return failed + (result.message.empty() ? "" : ": " + result.message) + ".";
}

} // namespace

// Looks the pid up in the engine's current process list, so a name appears only for a listed
// process: "make (PID 42)" when listed with a name, "PID 42" when absent or nameless.
std::string CorvaneEngine::processLabel(Pid pid) const {
    const auto listed = std::find_if(topProcesses_.begin(), topProcesses_.end(),
                                     [pid](const ProcessFootprint& process) { return process.pid == pid; });
    const std::string id = "PID " + std::to_string(pid);
    // The end() test has to come first, because listed may be dereferenced only once it is known
    // to point at an entry.
    return listed == topProcesses_.end() || listed->name.empty() ? id : listed->name + " (" + id + ")";
}

// The process actions that can fail share one order: label, scheduler call, status line, refresh.
// The label is taken once up front, so both possible messages, which are built before outcomeLine
// picks one, name the process the same way.
void CorvaneEngine::pinToECores(Pid pid) {
    const std::string who = processLabel(pid);
    const OperationResult result = services_.scheduler().pinToECores(pid);
    setStatusMessage(outcomeLine(result, "Pinned " + who + " to E-Cores.", "Failed to pin " + who + " to E-Cores"),
                     !result.success);
    refreshAll();
}

void CorvaneEngine::unpinFromECores(Pid pid) {
    const std::string who = processLabel(pid);
    const OperationResult result = services_.scheduler().unpinFromECores(pid);
    setStatusMessage(
        outcomeLine(result, "Restored the priority of " + who + ".", "Failed to restore the priority of " + who),
        !result.success);
    refreshAll();
}

void CorvaneEngine::setPWMDutyCycle(Pid pid, DutyCyclePercent cap) {
    const std::string who = processLabel(pid);
    const OperationResult result = services_.scheduler().setPWMDutyCycle(pid, cap);
    setStatusMessage(outcomeLine(result, "Capped " + who + " to " + std::to_string(cap.value()) + "% PWM duty-cycle.",
                                 "Failed to cap " + who),
                     !result.success);
    refreshAll();
}

void CorvaneEngine::stopPWMDutyCycle(Pid pid) {
    // Ending a cycle continues the process and cannot be refused.
    services_.scheduler().stopPWMDutyCycle(pid);
    setStatusMessage(processLabel(pid) + " runs uncapped.");
    refreshAll();
}

void CorvaneEngine::suspendProcess(Pid pid) {
    const std::string who = processLabel(pid);
    const OperationResult result = services_.scheduler().suspendProcess(pid);
    setStatusMessage(outcomeLine(result, "Suspended " + who + ".", "Failed to suspend " + who), !result.success);
    refreshAll();
}

void CorvaneEngine::resumeProcess(Pid pid) {
    const std::string who = processLabel(pid);
    const OperationResult result = services_.scheduler().resumeProcess(pid);
    setStatusMessage(outcomeLine(result, "Resumed " + who + ".", "Failed to resume " + who), !result.success);
    refreshAll();
}

void CorvaneEngine::setLaunchAtStartup(bool enabled) {
    // A change that failed leaves the flag as it was, and its message says why.
    LaunchAtStartup& launchAtLogin = services_.launchAtLogin();
    const OperationResult result = launchAtLogin.setLaunchAtStartup(enabled);
    // The flag is read back from launchAtLogin, so this must follow the attempt; storing enabled
    // instead would show a refused change as made.
    assign(isLaunchAtStartupEnabled_, launchAtLogin.isLaunchAtStartupEnabled(),
           EngineProperty::isLaunchAtStartupEnabled);
    setStatusMessage(result.message, !result.success);
}

void CorvaneEngine::setThermalChargePauseEnabled(bool enabled) {
    services_.battery().setThermalChargePauseEnabled(enabled);
    refreshAll();
}

void CorvaneEngine::purgeInactiveRAM() {
    const OperationResult purged = services_.memory().purgeInactiveRAM();
    setStatusMessage(purged.message, !purged.success);
    refreshAll();
}

namespace {

// The completion comes on a background thread; only the main thread touches the engine.
VMBalloonManager::Completion
reportOnMainThread(const std::function<void(CorvaneEngine::MainThreadWork)>& toMainThread) {
    // toMainThread is copied into the completion because the reference may no longer be valid when
    // it runs, after the requesting call has returned. The failure flag and message travel on by
    // value too, since outcome ends with the completion while the posted work may still be
    // waiting.
    return [toMainThread](OperationResult outcome) {
        toMainThread([failed = !outcome.success, message = std::move(outcome.message)](CorvaneEngine& onMain) {
            onMain.setStatusMessage(message, failed);
            onMain.refreshAll();
        });
    };
}

} // namespace

// Sets no status line and refreshes nothing itself; both come from the completion, once the
// outcome is known.
void CorvaneEngine::reclaimVM(const DetectedVirtualMachine& vm) {
    services_.vms().triggerLiveReclamation(vm, reportOnMainThread(mainThreadPoster()));
}

void CorvaneEngine::giveMemoryBack(const DetectedVirtualMachine& vm) {
    services_.vms().triggerBalloonRelease(vm, reportOnMainThread(mainThreadPoster()));
}

void CorvaneEngine::setZeroDarkWakeSleep(bool enabled) {
    const OperationResult result = services_.sleepRadio().setZeroDarkWakeSleep(enabled);
    // The result's message is shown as it stands for success and failure alike; only the error
    // flag differs.
    setStatusMessage(result.message, !result.success);
    refreshAll();
}

void CorvaneEngine::setAWDLGated(bool gated) {
    const OperationResult result = services_.sleepRadio().setAWDLGated(gated);
    setStatusMessage(result.message, !result.success);
    refreshAll();
}

void CorvaneEngine::setEDRClamping(bool clamped) {
    services_.display().setEDRClamping(clamped);
    // The setter's outcome is not consulted, so the requested value itself becomes the flag, with
    // no read-back and no refreshAll.
    assign(isEDRClamped_, clamped, EngineProperty::isEDRClamped);
    setStatusMessage(clamped ? "HDR Headroom clamped to 500 nits on battery."
                             : "HDR Headroom unclamped (1600 nits max).");
}

} // namespace corvane
