// The production binding reaches the process-wide engines (only operations that run no tool).
#include "Engine/PlatformEngines.h"
#include "Subsystems/BatteryPMUController.h"
#include "Subsystems/DisplayPortManager.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

TEST(SharedPlatformEnginesTest, SettersAndReadersForwardToTheSharedEngines) {
    installSharedPlatformEngines(nullptr);
    PlatformEngines& platform = sharedPlatformEngines();
    EXPECT_EQ(&platform, &sharedPlatformEngines()); // one binding per process

    auto& display = DisplayPortManagerEngine::shared();
    const bool clamped = display.isEDRClampedOnBattery();
    platform.setEDRClamping(!clamped);
    EXPECT_EQ(display.isEDRClampedOnBattery(), !clamped);
    EXPECT_EQ(platform.isEDRClampedOnBattery(), !clamped);
    platform.setEDRClamping(clamped);

    auto& battery = BatteryPMUControllerEngine::shared();
    const std::int64_t limit = battery.targetChargeLimitPercent();
    platform.setChargeLimit(100); // 100 only stores; no power-management tool runs
    EXPECT_EQ(battery.targetChargeLimitPercent(), 100);
    EXPECT_EQ(platform.batteryChargeLimit(), 100);
    battery.setTargetChargeLimitPercent(limit);

    const auto ticks = platform.processorTicks();
    ASSERT_TRUE(ticks.has_value());
    EXPECT_FALSE(ticks->empty());
}

} // namespace
} // namespace corvane
