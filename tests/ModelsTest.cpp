/*
 * Checks the figures that the telemetry types derive from raw counters, and the mapping between
 * enumeration cases and their strings. The values are built directly, with no engine and no state
 * shared between the two tests. Most are filled by position, so reordering a struct's fields
 * changes what these numbers mean.
 */
#include "Models/CorvaneTypes.h"

#include <gtest/gtest.h>

using namespace corvane;

TEST(Models, DerivedValues) {
    // With a total of zero the percentage is 0 rather than a division by zero.
    SystemMemoryTelemetry empty;
    EXPECT_EQ(empty.usedRAMPercent(), 0);
    // 80 + 30 + 10 = 120 used of 100, capped at 100.
    SystemMemoryTelemetry over{100, 80, 0, 30, 10, 0, 0, 0};
    EXPECT_EQ(over.usedRAMPercent(), 100);
    // The 400 does not count as used: (200 + 200 + 100) / 1000 = 50%.
    SystemMemoryTelemetry half{1000, 200, 400, 200, 100, 100, 0, 0};
    EXPECT_DOUBLE_EQ(half.usedRAMPercent(), 50);

    ClusterPowerSample zero;
    EXPECT_EQ(zero.totalWatts(), 0);
    ClusterPowerSample sample{TimePoint{}, 100, 900, 300, 100, 100};
    EXPECT_DOUBLE_EQ(sample.totalMilliwatts(), 1500);
    EXPECT_DOUBLE_EQ(sample.totalWatts(), 1.5);

    // 10^6 bytes/s * 86,400 s = 86.4 decimal GB, whereas the rate below divides by 1048576.
    EXPECT_DOUBLE_EQ((NANDWearTelemetry{0, 1000000}.projectedGBPerDay()), 86.4);
    EXPECT_DOUBLE_EQ((NANDWearTelemetry{0, 1048576}.writeRateMBPerSec()), 1);
    EXPECT_DOUBLE_EQ((NANDWearTelemetry{2500000000000ULL, 0}.cumulativeTBW()), 2.5);

    ProcessFootprint process{7, "p", 3 * 1048576ULL, 1048576ULL / 2, 0};
    EXPECT_EQ(process.id(), 7);
    EXPECT_DOUBLE_EQ(process.physicalFootprintMB(), 3);
    EXPECT_DOUBLE_EQ(process.residentMB(), 0.5);
    EXPECT_FALSE(process.pwmDutyCycle.has_value());

    DetectedVirtualMachine vm{4242, "qemu-system-aarch64", "QEMU Virtual Machine", 0, 0};
    EXPECT_EQ(vm.id(), "qemu-system-aarch64-4242");
    USBDeviceTelemetry device{"Hub", "VIA", 3, 0x14100000u, true, 1.8, "d"};
    // The id prints the location in decimal: 0x14100000 is 336592896.
    EXPECT_EQ(device.id(), "Hub-336592896");
    USBPortPowerOut port{2, 5, 900, 500, 5000};
    EXPECT_EQ(port.id(), 2);
    EXPECT_DOUBLE_EQ(port.totalPowerWatts(), 5);
}

TEST(Models, EnumerationRawValues) {
    EXPECT_EQ(fromRawValue<MenuBarDisplayMode>("CPU %"), MenuBarDisplayMode::cpu);
    // Lookup is case-sensitive, and an unknown string gives an empty optional.
    EXPECT_FALSE(fromRawValue<MenuBarDisplayMode>("cpu %").has_value());
    EXPECT_EQ(fromRawValue<CorvaneTab>("Threads"), CorvaneTab::scheduler);
    EXPECT_EQ(fromRawValue<CorvanePreset>("Road Warrior (Ultra Clamshell)"), CorvanePreset::roadWarrior);
    EXPECT_FALSE(fromRawValue<CorvanePreset>("balanced").has_value());

    // Every case round-trips through its raw value, in declared order.
    for (auto preset : allCases<CorvanePreset>()) EXPECT_EQ(fromRawValue<CorvanePreset>(rawValue(preset)), preset);
    for (auto mode : allCases<MenuBarDisplayMode>()) EXPECT_EQ(fromRawValue<MenuBarDisplayMode>(rawValue(mode)), mode);
    for (auto tab : allCases<CorvaneTab>()) EXPECT_EQ(fromRawValue<CorvaneTab>(rawValue(tab)), tab);
    EXPECT_EQ(allCases<CorvanePreset>().size(), 5u);
    // First and last cases pin the declared order, which the round trips alone would not notice.
    EXPECT_EQ(allCases<MenuBarDisplayMode>().front(), MenuBarDisplayMode::watts);
    ASSERT_EQ(allCases<CorvaneTab>().size(), 8u);
    EXPECT_EQ(allCases<CorvaneTab>().back(), CorvaneTab::display);
    EXPECT_EQ(tabId(CorvaneTab::vm), "VM & Docker");
    EXPECT_EQ(tabIcon(CorvaneTab::battery), "bolt.batteryblock.fill");
    EXPECT_EQ(tabIcon(CorvaneTab::dashboard), "gauge.with.needle.fill");
}
