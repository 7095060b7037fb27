// The operations the tab views add to the platform seam reach the process-wide engines: the
// scheduler's suspension and duty cycle on a real child, the battery controller's thermal setting.
#include "ChildProcess.h"
#include "Engine/PlatformEngines.h"
#include "Subsystems/BatteryPMUController.h"
#include "Subsystems/ThreadScheduler.h"
#include "fakes/FakeProcessControl.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

using testing::ChildProcess;
using testing::FakeProcessControl;
using testing::processState;

// Acts through the platform interface and checks through the scheduler engine, so a call that
// reached a different engine would show. The kernel's view of the child is checked as well,
// because the engine's record alone doesn't prove that a signal arrived.
TEST(SharedPlatformEnginesViewOperations, SuspendResumeAndDutyCycleActOnARealProcess) {
    installSharedPlatformEngines(nullptr);
    PlatformEngines& platform = sharedPlatformEngines();
    ChildProcess child({"/bin/sleep", "30"});
    ASSERT_TRUE(child.started());
    const Pid pid = child.pid();
    auto& scheduler = ThreadSchedulerEngine::shared();

    EXPECT_TRUE(platform.suspendProcess(pid));
    EXPECT_TRUE(scheduler.isProcessSuspended(pid));
    // The engine's record is expected at once, but the stop reaches the child a little later, so
    // its state is polled.
    EXPECT_TRUE(FakeProcessControl::eventually([&] { return processState(pid) == 'T'; }));
    EXPECT_TRUE(platform.resumeProcess(pid));
    EXPECT_FALSE(scheduler.isProcessSuspended(pid));
    EXPECT_TRUE(FakeProcessControl::eventually([&] { return processState(pid) != 'T'; }));

    platform.setPWMDutyCycle(pid, 25);
    EXPECT_EQ(scheduler.getPWMDutyCycle(pid), 25);
    platform.stopPWMDutyCycle(pid);
    EXPECT_EQ(scheduler.getPWMDutyCycle(pid), std::nullopt);
    // Ending the duty cycle must not leave the child stopped, whatever point of the cycle it had
    // reached.
    EXPECT_TRUE(FakeProcessControl::eventually([&] { return processState(pid) != 'T'; }));
}

TEST(SharedPlatformEnginesViewOperations, ThermalPauseSettingIsTheBatteryControllers) {
    installSharedPlatformEngines(nullptr);
    PlatformEngines& platform = sharedPlatformEngines();
    auto& battery = BatteryPMUControllerEngine::shared();
    // The engine is shared by the whole process, so the old setting is kept to be put back at the
    // end.
    const bool before = battery.thermalChargePauseEnabled();
    // Setting the opposite of the current value means the checks can't pass by the setting already
    // being right.
    platform.setThermalChargePauseEnabled(!before);
    EXPECT_EQ(battery.thermalChargePauseEnabled(), !before);
    EXPECT_EQ(platform.thermalChargePauseEnabled(), !before);
    platform.setThermalChargePauseEnabled(before);
    EXPECT_EQ(battery.thermalChargePauseEnabled(), before);
}

} // namespace
} // namespace corvane
