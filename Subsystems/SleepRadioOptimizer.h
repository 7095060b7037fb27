#pragma once
// Zero dark-wake sleep (four power-management wake settings) and AWDL radio gating, set and read back
// through the system tools.

#include "Models/CorvaneTypes.h"
#include "Platform/CommandRunner.h"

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
};

class SleepRadioOptimizerEngine final : public SleepRadioOptimizer {
public:
    static SleepRadioOptimizerEngine& shared();

    // Runs no tool: a flag neither set nor read back yet is read back when first asked for, so a
    // caller that starts with checkCurrentStatus runs each tool once.
    explicit SleepRadioOptimizerEngine(std::shared_ptr<CommandRunner> runner);
    SleepRadioOptimizerEngine(const SleepRadioOptimizerEngine&) = delete;
    SleepRadioOptimizerEngine& operator=(const SleepRadioOptimizerEngine&) = delete;

    OperationResult setZeroDarkWakeSleep(bool enabled) override;
    OperationResult setAWDLGated(bool gated) override;
    void checkCurrentStatus() override;

    bool isZeroDarkWakeEnabled() override;
    bool isAWDLGated() override;

private:
    // Merged capture; the caller holds the lock.
    CommandResult execute(const std::string& launchPath, const std::vector<std::string>& arguments);
    std::string runCommand(const std::string& launchPath, const std::vector<std::string>& arguments);
    // Why the command failed, or none when it ran and exited with 0.
    std::optional<std::string> runSetting(const std::string& launchPath, const std::vector<std::string>& arguments);
    void readBackLocked();

    std::shared_ptr<CommandRunner> runner_;
    std::mutex mutex_;
    bool zeroDarkWakeEnabled_ = false;
    bool awdlGated_ = false;
    bool zeroDarkWakeKnown_ = false; // set or read back at least once
    bool awdlGatedKnown_ = false;
};

} // namespace corvane
