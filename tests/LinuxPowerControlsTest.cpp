// The Linux readers of thresholds, temperatures, profiles, wake sources and P2P devices on fixture
// trees, with recorded privileged actions.
#include "Platform/linux/LinuxChargeThresholds.h"
#include "Platform/linux/LinuxNetworkWake.h"
#include "Platform/linux/LinuxPeerToPeerRadio.h"
#include "Platform/linux/LinuxPowerProfiles.h"
#include "Platform/linux/LinuxThermalSensors.h"
#include "fakes/FakeCommandRunner.h"
#include "fakes/TempTree.h"

#include <gmock/gmock.h>
#include <cmath>
#include <gtest/gtest.h>

namespace corvane {
namespace {

using ::testing::ElementsAre;
using testing::FakeCommandRunner;
using testing::TempTree;

// Stands in for the privileged helper: it keeps the words of each request in order and returns the
// preset answer, so nothing is changed on the machine. Requests pile up over a test, which is why
// the checks at the end list every one of them, and an unexpected request fails too.
class RecordedActions final : public PrivilegedActions {
public:
    std::vector<std::vector<std::string>> performed;
    OperationResult answer{true, ""};
    OperationResult perform(const std::vector<std::string>& words) override {
        performed.push_back(words);
        return answer;
    }
};

// Only batteries that power the machine are listed. The hidpp one is left out by its scope
// "Device", BAT2 because it is not present and AC by its type. BAT1 has no threshold files and is
// still listed, with empty values, so a caller can see that the battery exists but offers no
// limit.
TEST(LinuxChargeThresholdsTest, ListsSystemBatteriesWithTheirThresholds) {
    TempTree sys;
    sys.writeLine("class/power_supply/BAT0/type", "Battery");
    sys.writeLine("class/power_supply/BAT0/charge_control_end_threshold", "80");
    sys.writeLine("class/power_supply/BAT0/charge_control_start_threshold", "75");
    sys.writeLine("class/power_supply/BAT1/type", "Battery");
    sys.writeLine("class/power_supply/hidpp_battery_0/type", "Battery");
    sys.writeLine("class/power_supply/hidpp_battery_0/scope", "Device");
    sys.writeLine("class/power_supply/BAT2/type", "Battery");
    sys.writeLine("class/power_supply/BAT2/present", "0");
    sys.writeLine("class/power_supply/AC/type", "Mains");
    auto actions = std::make_shared<RecordedActions>();
    LinuxChargeThresholds thresholds(actions, sys.root());
    const auto batteries = thresholds.read();
    ASSERT_EQ(batteries.size(), 2u);
    EXPECT_EQ(batteries[0].battery, "BAT0");
    EXPECT_EQ(batteries[0].endPercent, 80);
    EXPECT_EQ(batteries[0].startPercent, 75);
    EXPECT_EQ(batteries[1].battery, "BAT1");
    EXPECT_EQ(batteries[1].endPercent, std::nullopt);
    // A refusal by the helper must reach the caller word for word. The request is recorded all the
    // same, with the percentage as text.
    actions->answer = {false, "not authorised"};
    EXPECT_EQ(thresholds.writeEnd("BAT0", 60).message, "not authorised");
    EXPECT_THAT(actions->performed, ElementsAre(std::vector<std::string>{"charge-limit", "BAT0", "60"}));
    EXPECT_TRUE(LinuxChargeThresholds(actions, sys.root() / "none").read().empty());
}

// Temperatures are in thousandths of a degree. Readings that are no number, or as impossible as
// −273 °C, are dropped, and cooling devices and limits such as temp1_max are not readings. The
// acpitz chip repeats the zone of that name and must not appear twice. A chip's label, where there
// is one, is added to its name.
TEST(LinuxThermalSensorsTest, ZonesAndChipsWithTheirKindsOnceEach) {
    TempTree sys;
    sys.writeLine("class/thermal/thermal_zone0/type", "acpitz");
    sys.writeLine("class/thermal/thermal_zone0/temp", "40000");
    sys.writeLine("class/thermal/thermal_zone1/type", "x86_pkg_temp");
    sys.writeLine("class/thermal/thermal_zone1/temp", "55500");
    sys.writeLine("class/thermal/thermal_zone2/type", "broken");
    sys.writeLine("class/thermal/thermal_zone2/temp", "-273000");
    sys.writeLine("class/thermal/cooling_device0/type", "Processor");
    sys.writeLine("class/hwmon/hwmon0/name", "acpitz"); // the zone again
    sys.writeLine("class/hwmon/hwmon0/temp1_input", "40000");
    sys.writeLine("class/hwmon/hwmon1/name", "coretemp");
    sys.writeLine("class/hwmon/hwmon1/temp1_label", "Package id 0");
    sys.writeLine("class/hwmon/hwmon1/temp1_input", "61000");
    sys.writeLine("class/hwmon/hwmon1/temp1_max", "100000");
    sys.writeLine("class/hwmon/hwmon2/name", "nvme");
    sys.writeLine("class/hwmon/hwmon2/temp1_input", "71850");
    sys.writeLine("class/hwmon/hwmon3/name", "k10temp");
    sys.writeLine("class/hwmon/hwmon3/temp1_input", "garbage");
    const auto readings = LinuxThermalSensors(sys.root()).read();
    std::vector<std::string> shown;
    // Each reading becomes a short text, name=hundredths/kind, so 55500 shows as 5550. Rounding to
    // whole hundredths avoids comparing floating-point values. The kind is printed as its number,
    // so reordering that enum changes the expected texts.
    for (const auto& r : readings)
        shown.push_back(r.name + "=" + std::to_string(std::llround(r.celsius * 100)) + "/" +
                        std::to_string(static_cast<int>(r.kind)));
    EXPECT_THAT(shown, ElementsAre("thermal_zone0 (acpitz)=4000/1", "thermal_zone1 (x86_pkg_temp)=5550/0",
                                   "coretemp Package id 0=6100/0", "nvme=7185/2"));
}

// Firmware and daemon use different words for the same profile. Towards the daemon both low-power
// and quiet become power-saver; the way back depends on what the firmware offers.
TEST(LinuxPowerProfilesTest, FirmwareNamesMapBothWays) {
    EXPECT_EQ(daemonProfileName("low-power"), "power-saver");
    EXPECT_EQ(daemonProfileName("quiet"), "power-saver");
    EXPECT_EQ(daemonProfileName("balanced"), "balanced");
    EXPECT_EQ(firmwareProfileFor("power-saver", "low-power balanced performance"), "low-power");
    // Without low-power among the choices, quiet serves as the saving profile.
    EXPECT_EQ(firmwareProfileFor("power-saver", "cool quiet balanced"), "quiet");
    // No substitute is made up when nothing on offer fits.
    EXPECT_EQ(firmwareProfileFor("performance", "low-power balanced"), std::nullopt);
    // Choices are compared as whole words: "balanced" itself is not on offer here, so the nearest
    // one, balanced-performance, is returned under its full name.
    EXPECT_EQ(firmwareProfileFor("balanced", "low-power balanced-performance performance"), "balanced-performance");
}

// No daemon on the bus (an address nobody listens on): the firmware's profile, set through the helper.
TEST(LinuxPowerProfilesTest, WithoutTheDaemonTheFirmwareProfileIsReadAndSetThroughTheHelper) {
    TempTree sys;
    // A socket path inside the temporary tree that does not exist, so a daemon running on the test
    // machine cannot answer.
    const std::string noBus = "unix:path=" + (sys.root() / "no-bus").string();
    auto actions = std::make_shared<RecordedActions>();
    // Built while the tree has no platform profile: neither source exists, and setting a profile
    // fails without asking the helper.
    LinuxPowerProfiles bare(actions, sys.root(), noBus);
    EXPECT_EQ(bare.read().source, PowerProfileSource::none);
    EXPECT_EQ(bare.set("balanced").message, "no power profile daemon and no platform profile");

    sys.writeLine("firmware/acpi/platform_profile", "low-power");
    sys.writeLine("firmware/acpi/platform_profile_choices", "low-power balanced performance");
    LinuxPowerProfiles profiles(actions, sys.root(), noBus);
    const auto state = profiles.read();
    EXPECT_EQ(state.source, PowerProfileSource::firmware);
    // The firmware's low-power is reported under the daemon's name, so callers see one vocabulary
    // for both sources.
    EXPECT_EQ(state.active, "power-saver");
    EXPECT_TRUE(profiles.set("performance").success);
    // Rejected before the helper is involved, which the single recorded request below confirms.
    EXPECT_EQ(profiles.set("turbo").message, "the platform offers no turbo profile");
    EXPECT_THAT(actions->performed, ElementsAre(std::vector<std::string>{"platform-profile", "performance"}));
}

// The result is the comma-separated list that apply() takes back, so what was read can later be
// restored. A trigger that cannot be expressed that way, such as a pattern match, becomes "any".
// An error text gives no value, which keeps "unsupported" apart from "disabled".
TEST(LinuxNetworkWakeTest, WowlanShowParsesToTheWordsEnableTakes) {
    EXPECT_EQ(parseWowlanShow("WoWLAN is disabled.\n"), "disabled");
    EXPECT_EQ(parseWowlanShow("WoWLAN is enabled:\n * wake up on disconnect\n * wake up on magic packet\n"),
              "disconnect,magic-packet");
    EXPECT_EQ(parseWowlanShow("WoWLAN is enabled:\n * wake up on pattern match: ...\n"), "any");
    EXPECT_EQ(parseWowlanShow("command failed: Operation not supported (-95)\n"), std::nullopt);
}

// Two sources remain out of six devices. The loopback fails by its type, the bridge has no device
// behind it, wlan0 is counted through phy0 and not a second time by its own wakeup file, and phy1
// answers that it does not support the feature.
TEST(LinuxNetworkWakeTest, EthernetAndWirelessSourcesAndTheirChanges) {
    TempTree sys;
    sys.writeLine("class/net/lo/type", "772");
    sys.writeLine("class/net/eth0/type", "1");
    sys.writeLine("class/net/eth0/device/power/wakeup", "enabled");
    sys.writeLine("class/net/br0/type", "1"); // no device behind it
    sys.writeLine("class/net/wlan0/type", "1");
    sys.writeLine("class/net/wlan0/device/power/wakeup", "enabled");
    sys.writeLine("class/net/wlan0/phy80211/index", "0"); // counted through its phy
    sys.writeLine("class/ieee80211/phy0/index", "0");
    sys.writeLine("class/ieee80211/phy1/index", "1");
    auto runner = std::make_shared<FakeCommandRunner>();
    runner->answer("/usr/sbin/iw", {"phy", "phy0", "wowlan", "show"},
                   FakeCommandRunner::output("WoWLAN is enabled:\n * wake up on magic packet\n"));
    runner->answer("/usr/sbin/iw", {"phy", "phy1", "wowlan", "show"},
                   FakeCommandRunner::output("command failed: Operation not supported (-95)\n", 161));
    auto actions = std::make_shared<RecordedActions>();
    LinuxNetworkWake wake(actions, runner, sys.root(), "/usr/sbin/iw", false);
    const auto sources = wake.read();
    ASSERT_EQ(sources.size(), 2u);
    EXPECT_EQ(sources[0], (WakeSource{WakeSourceKind::deviceWakeup, "eth0", "enabled", true}));
    EXPECT_EQ(sources[1], (WakeSource{WakeSourceKind::wakeOnWireless, "phy0", "magic-packet", true}));

    // An empty setting means off, and each kind has its own word for it: "disabled" for a device's
    // wakeup, "disable" for wireless and "d" for wake-on-LAN.
    wake.apply(sources[0], "");
    wake.apply(sources[1], "");
    // The comma-separated list is split, so each trigger reaches the helper as a word of its own.
    wake.apply(sources[1], "magic-packet,disconnect");
    wake.apply(WakeSource{WakeSourceKind::wakeOnLan, "eth0", "g", true}, "");
    wake.apply(WakeSource{WakeSourceKind::wakeOnLan, "eth0", "d", false}, "g");
    EXPECT_THAT(actions->performed,
                ElementsAre(std::vector<std::string>{"wakeup", "net", "eth0", "disabled"},
                            std::vector<std::string>{"wowlan", "phy0", "disable"},
                            std::vector<std::string>{"wowlan", "phy0", "enable", "magic-packet", "disconnect"},
                            std::vector<std::string>{"wol", "eth0", "d"},
                            std::vector<std::string>{"wol", "eth0", "g"}));
}

// In this listing the phy heading comes first and a device's wdev comes before its type, so both
// must be remembered until the type shows whether the entry counts. The phys are out of numerical
// order and a managed interface follows the P2P one, so an id carried over to the wrong entry
// would show.
TEST(LinuxPeerToPeerRadioTest, PeerToPeerDevicesAreFoundOnTheirPhys) {
    const std::string iwDev = "phy#1\n"
                              "\tUnnamed/non-netdev interface\n"
                              "\t\twdev 0x100000002\n"
                              "\t\taddr 42:00:00:00:01:00\n"
                              "\t\ttype P2P-device\n"
                              "\tInterface wlan1\n"
                              "\t\tifindex 4\n"
                              "\t\twdev 0x100000001\n"
                              "\t\ttype managed\n"
                              "phy#0\n"
                              "\tInterface wlan0\n"
                              "\t\twdev 0x1\n"
                              "\t\ttype managed\n";
    EXPECT_THAT(parsePeerToPeerDevices(iwDev), ElementsAre(std::pair<std::string, std::string>{"1", "0x100000002"}));

    TempTree sys;
    auto runner = std::make_shared<FakeCommandRunner>();
    runner->answer("/usr/sbin/iw", {"dev"}, FakeCommandRunner::output(iwDev));
    auto actions = std::make_shared<RecordedActions>();
    // No radio: iw is not even asked.
    EXPECT_TRUE(LinuxPeerToPeerRadio(actions, runner, sys.root()).read().empty());
    // Without a phy folder there is nothing to ask about, so the reader avoids starting a process.
    EXPECT_TRUE(runner->calls().empty());
    sys.writeLine("class/ieee80211/phy0/index", "0");
    sys.writeLine("class/ieee80211/phy1/index", "1");
    LinuxPeerToPeerRadio radio(actions, runner, sys.root());
    // The bare number from the listing, "1", becomes the name "phy1", the form that setRunning
    // passes on to the helper.
    EXPECT_THAT(radio.read(), ElementsAre(PeerToPeerDevice{"phy1", "0x100000002"}));
    radio.setRunning("phy1", false);
    radio.setRunning("phy1", true);
    EXPECT_THAT(actions->performed, ElementsAre(std::vector<std::string>{"p2p", "phy1", "stop"},
                                                std::vector<std::string>{"p2p", "phy1", "start"}));
}

} // namespace
} // namespace corvane
