// The composition root on this system: each service is its engine's one process-wide instance,
// and operations through it act on a real child.
#include "App/LinuxServices.h"
#include "ChildProcess.h"
#include "fakes/FakeProcessControl.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

using testing::ChildProcess;
using testing::FakeProcessControl;
using testing::processState;

// Each engine is cast to its interface pointer before the comparison, so both sides have the same
// type and the check is on object identity. Returning an equal but separate object would fail it.
TEST(LinuxServices, EachServiceIsItsEnginesSharedInstanceEveryTime) {
    const Services& services = app::linuxServices();
    EXPECT_EQ(&services, &app::linuxServices());
    EXPECT_EQ(&services.power(), static_cast<SoCPowerTelemetry*>(&SoCPowerTelemetryEngine::shared()));
    EXPECT_EQ(&services.battery(), static_cast<BatteryPMUController*>(&BatteryPMUControllerEngine::shared()));
    EXPECT_EQ(&services.memory(), static_cast<MemoryNANDMonitor*>(&MemoryNANDMonitorEngine::shared()));
    EXPECT_EQ(&services.sleepRadio(), static_cast<SleepRadioOptimizer*>(&SleepRadioOptimizerEngine::shared()));
    EXPECT_EQ(&services.scheduler(), static_cast<ThreadScheduler*>(&ThreadSchedulerEngine::shared()));
    EXPECT_EQ(&services.vms(), static_cast<VMBalloonManager*>(&VMBalloonManagerEngine::shared()));
    EXPECT_EQ(&services.display(), static_cast<DisplayPortManager*>(&DisplayPortManagerEngine::shared()));
    EXPECT_EQ(&services.launchAtLogin(), static_cast<LaunchAtStartup*>(&LaunchAtLoginManager::shared()));
    // These three accessors are compared with themselves over two calls, which fails if a call
    // builds a new object.
    EXPECT_EQ(&services.cpuTicks(), &services.cpuTicks());
    EXPECT_EQ(services.defaults(), services.defaults());
    EXPECT_EQ(services.loop(), services.loop());

    const auto ticks = services.cpuTicks().processorTicks();
    // This has to be an ASSERT, because the next line dereferences the optional.
    ASSERT_TRUE(ticks.has_value());
    EXPECT_FALSE(ticks->empty());
}

TEST(LinuxServices, SuspendResumeAndDutyCycleActOnARealProcess) {
    ChildProcess child({"/bin/sleep", "30"});
    ASSERT_TRUE(child.started());
    const Pid pid = child.pid();
    ThreadScheduler& scheduler = app::linuxServices().scheduler();
    auto& engine = ThreadSchedulerEngine::shared();

    // The engine's own record must change before the call returns, while the state seen from the
    // system is polled because a signal takes effect a little later. The letter T is how Linux
    // reports a stopped process.
    EXPECT_TRUE(scheduler.suspendProcess(pid));
    EXPECT_TRUE(engine.isProcessSuspended(pid));
    EXPECT_TRUE(FakeProcessControl::eventually([&] { return processState(pid) == 'T'; }));
    EXPECT_TRUE(scheduler.resumeProcess(pid));
    EXPECT_FALSE(engine.isProcessSuspended(pid));
    EXPECT_TRUE(FakeProcessControl::eventually([&] { return processState(pid) != 'T'; }));

    EXPECT_TRUE(scheduler.setPWMDutyCycle(pid, DutyCyclePercent::from(25)));
    EXPECT_EQ(engine.getPWMDutyCycle(pid), 25);
    scheduler.stopPWMDutyCycle(pid);
    EXPECT_EQ(engine.getPWMDutyCycle(pid), std::nullopt);
    // Ending the duty cycle may catch the child in a stopped phase, so the test also waits until
    // it is no longer stopped.
    EXPECT_TRUE(FakeProcessControl::eventually([&] { return processState(pid) != 'T'; }));
}

TEST(LinuxServices, SettersReachTheSharedEngines) {
    const Services& services = app::linuxServices();
    auto& battery = BatteryPMUControllerEngine::shared();
    // The shared engine outlives this test, so the old value is read first and put back at the
    // end. Writing its negation makes the check meaningful whatever the starting value was.
    const bool before = battery.thermalChargePauseEnabled();
    services.battery().setThermalChargePauseEnabled(!before);
    EXPECT_EQ(battery.thermalChargePauseEnabled(), !before);
    services.battery().setThermalChargePauseEnabled(before);
    EXPECT_EQ(battery.thermalChargePauseEnabled(), before);

    const std::int64_t limit = battery.targetChargeLimitPercent();
    services.battery().setChargeLimit(100); // 100 only stores; no power-management tool runs
    EXPECT_EQ(battery.targetChargeLimitPercent(), 100);
    // The saved limit goes back directly through the engine, so later tests in the same process
    // find it unchanged.
    battery.setTargetChargeLimitPercent(limit);

    auto& display = DisplayPortManagerEngine::shared();
    const bool clamped = display.isEDRClampedOnBattery();
    services.display().setEDRClamping(!clamped);
    EXPECT_EQ(display.isEDRClampedOnBattery(), !clamped);
    services.display().setEDRClamping(clamped);
}

} // namespace
} // namespace corvane
