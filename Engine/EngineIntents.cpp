// What the views ask of the engine: each action in one place, with its status line and refresh.
#include "Engine/CorvaneEngine.h"

namespace corvane {

void CorvaneEngine::pinToECores(Pid pid) {
    services_.scheduler().pinToECores(pid);
    refreshAll();
}

void CorvaneEngine::unpinFromECores(Pid pid) {
    services_.scheduler().unpinFromECores(pid);
    refreshAll();
}

void CorvaneEngine::setPWMDutyCycle(Pid pid, DutyCyclePercent cap) {
    services_.scheduler().setPWMDutyCycle(pid, cap);
    refreshAll();
}

void CorvaneEngine::stopPWMDutyCycle(Pid pid) {
    services_.scheduler().stopPWMDutyCycle(pid);
    refreshAll();
}

void CorvaneEngine::suspendProcess(Pid pid) {
    services_.scheduler().suspendProcess(pid);
    refreshAll();
}

void CorvaneEngine::resumeProcess(Pid pid) {
    services_.scheduler().resumeProcess(pid);
    refreshAll();
}

void CorvaneEngine::setLaunchAtStartup(bool enabled) {
    // A change that failed leaves the flag as it was, and its message says why.
    LaunchAtStartup& launchAtLogin = services_.launchAtLogin();
    const OperationResult result = launchAtLogin.setLaunchAtStartup(enabled);
    assign(isLaunchAtStartupEnabled_, launchAtLogin.isLaunchAtStartupEnabled(), EngineProperty::isLaunchAtStartupEnabled);
    setStatusMessage(result.message);
}

void CorvaneEngine::setThermalChargePauseEnabled(bool enabled) {
    services_.battery().setThermalChargePauseEnabled(enabled);
    refreshAll();
}

void CorvaneEngine::purgeInactiveRAM() {
    setStatusMessage(services_.memory().purgeInactiveRAM().message);
    refreshAll();
}

namespace {

// The completion comes on a background thread; only the main thread touches the engine.
VMBalloonManager::Completion reportOnMainThread(const std::function<void(CorvaneEngine::MainThreadWork)>& toMainThread) {
    return [toMainThread](OperationResult outcome) {
        toMainThread([message = std::move(outcome.message)](CorvaneEngine& onMain) {
            onMain.setStatusMessage(message);
            onMain.refreshAll();
        });
    };
}

} // namespace

void CorvaneEngine::reclaimVM(const DetectedVirtualMachine& vm) {
    services_.vms().triggerLiveReclamation(vm, reportOnMainThread(mainThreadPoster()));
}

void CorvaneEngine::giveMemoryBack(const DetectedVirtualMachine& vm) {
    services_.vms().triggerBalloonRelease(vm, reportOnMainThread(mainThreadPoster()));
}

void CorvaneEngine::setZeroDarkWakeSleep(bool enabled) {
    setStatusMessage(services_.sleepRadio().setZeroDarkWakeSleep(enabled).message);
    refreshAll();
}

void CorvaneEngine::setAWDLGated(bool gated) {
    setStatusMessage(services_.sleepRadio().setAWDLGated(gated).message);
    refreshAll();
}

void CorvaneEngine::setEDRClamping(bool clamped) {
    services_.display().setEDRClamping(clamped);
    assign(isEDRClamped_, clamped, EngineProperty::isEDRClamped);
    setStatusMessage(clamped ? "HDR Headroom clamped to 500 nits on battery." : "HDR Headroom unclamped (1600 nits max).");
}

} // namespace corvane
