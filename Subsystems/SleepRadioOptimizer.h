#pragma once
// Zero dark-wake sleep and AWDL radio gating. Where the system has network wake sources and Wi-Fi
// peer-to-peer devices of its own (Linux), zero dark-wake turns those wake sources off and puts
// back what it changed, and the gate stops the P2P devices; else the power-management settings and
// the awdl0 interface are set through the system tools.

#include "Models/CorvaneTypes.h"
#include "Platform/CommandRunner.h"
#include "Platform/NetworkWake.h"
#include "Platform/PeerToPeerRadio.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace corvane {

// What the engine and the command line ask of the sleep and radio optimizer.
class SleepRadioOptimizer {
public:
    virtual ~SleepRadioOptimizer() = default;

    virtual OperationResult setZeroDarkWakeSleep(bool enabled) = 0;
    virtual OperationResult setAWDLGated(bool gated) = 0;
    virtual void checkCurrentStatus() = 0;
    virtual bool isZeroDarkWakeEnabled() = 0;
    virtual bool isAWDLGated() = 0;
    // False on a machine with nothing to switch; read back with the flags.
    virtual bool hasNetworkWakeSource() { return true; }
    virtual bool hasPeerToPeerDevice() { return true; }
};

class SleepRadioOptimizerEngine final : public SleepRadioOptimizer {
public:
    static SleepRadioOptimizerEngine& shared();

    // Runs no tool: a flag neither set nor read back yet is read back when first asked for, so a
    // caller that starts with checkCurrentStatus runs each tool once.
    explicit SleepRadioOptimizerEngine(std::shared_ptr<CommandRunner> runner);

    // A small text kept between runs (the user's settings): what zero dark-wake changed, which P2P
    // devices the gate stopped.
    struct KeptText {
        std::function<std::string()> load;
        std::function<OperationResult(const std::string&)> save; // refused when it could not be kept
    };
    SleepRadioOptimizerEngine(std::shared_ptr<CommandRunner> runner, std::shared_ptr<NetworkWake> wake,
                              std::shared_ptr<PeerToPeerRadio> radio, KeptText wakeRecord, KeptText radioRecord);
    SleepRadioOptimizerEngine(const SleepRadioOptimizerEngine&) = delete;
    SleepRadioOptimizerEngine& operator=(const SleepRadioOptimizerEngine&) = delete;

    OperationResult setZeroDarkWakeSleep(bool enabled) override;
    OperationResult setAWDLGated(bool gated) override;
    void checkCurrentStatus() override;

    bool isZeroDarkWakeEnabled() override;
    bool isAWDLGated() override;
    // Whether there is anything to switch: false on a machine with no network wake source, or no
    // Wi-Fi peer-to-peer device.
    bool hasNetworkWakeSource() override;
    bool hasPeerToPeerDevice() override;

private:
    OperationResult setNetworkWakeOff(bool off);
    OperationResult setPeerToPeerStopped(bool stopped);
    void readBackNetworkWake();
    void readBackPeerToPeer();
    // Merged capture; the caller holds the lock.
    CommandResult execute(const std::string& launchPath, const std::vector<std::string>& arguments);
    std::string runCommand(const std::string& launchPath, const std::vector<std::string>& arguments);
    // Done when the command ran and exited with 0, else refused with why.
    OperationResult runSetting(const std::string& launchPath, const std::vector<std::string>& arguments);
    void readBackLocked();

    std::shared_ptr<CommandRunner> runner_;
    std::shared_ptr<NetworkWake> wake_;
    std::shared_ptr<PeerToPeerRadio> radio_;
    KeptText wakeRecord_;
    KeptText radioRecord_;
    std::mutex mutex_;
    bool hasNetworkWakeSource_ = true;
    bool hasPeerToPeerDevice_ = true;
    bool zeroDarkWakeEnabled_ = false;
    bool awdlGated_ = false;
    bool zeroDarkWakeKnown_ = false; // set or read back at least once
    bool awdlGatedKnown_ = false;
};

} // namespace corvane
