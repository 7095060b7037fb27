// Zero dark-wake on network wake sources and the gate on Wi-Fi P2P devices, on fakes.
#include "Subsystems/SleepRadioOptimizer.h"
#include "fakes/FakeCommandRunner.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace corvane {
namespace {

using testing::FakeCommandRunner;

// Sources that change as apply() is told; a device listed in `refuse` is refused.
class FakeWake final : public NetworkWake {
public:
    // What read() returns. apply() edits these entries in place, so the engine's next read sees
    // the effect of its own changes.
    std::vector<WakeSource> sources;
    std::string refuse;
    std::vector<std::string> applied;
    std::vector<WakeSource> read() override { return sources; }
    OperationResult apply(const WakeSource& source, const std::string& setting) override {
        // Logged before the refusal check, so a refused attempt appears too. An empty setting
        // means turn off and is written as "off"; any other is logged as given, for example
        // "eth0:g".
        applied.push_back(source.device + ":" + (setting.empty() ? "off" : setting));
        if (source.device == refuse) return {false, "not authorised"};
        // A source the reader could not read: the change reports what it replaced.
        const std::string replaced = source.setting == kUnknownSetting ? "g" : "";
        // Kind and device must both match, because one device can be listed under two kinds, as
        // eth0 is with wake-on-LAN and device wakeup.
        for (auto& s : sources) {
            if (s.kind != source.kind || s.device != source.device) continue;
            // The word for off depends on the kind: "d" for wake-on-LAN, "disabled" for the rest.
            // The armed flag is then derived from the stored word, so the two cannot disagree
            // after a change.
            s.setting = setting.empty() ? (s.kind == WakeSourceKind::wakeOnLan ? "d" : "disabled") : setting;
            s.armed = s.setting != "d" && s.setting != "disabled";
        }
        // On success the message field carries the replaced setting, and is empty when the caller
        // could already read it.
        return {true, replaced};
    }
};

class FakeRadio final : public PeerToPeerRadio {
public:
    std::vector<PeerToPeerDevice> devices;
    std::vector<std::string> calls;
    // The reply to each setRunning() call, for all devices alike. Calls are logged even when this
    // reply is a failure.
    OperationResult answer{true, ""};
    std::vector<PeerToPeerDevice> read() override { return devices; }
    OperationResult setRunning(const std::string& phy, bool running) override {
        calls.push_back(phy + (running ? " start" : " stop"));
        return answer;
    }
};

// The engine comes last because members are initialised in declaration order and it takes the
// three fakes above. Its load and save callbacks capture this, so a Rig has to stay where it was
// built; copying or moving it would leave them pointing at the old object.
struct Rig {
    std::shared_ptr<FakeCommandRunner> runner = std::make_shared<FakeCommandRunner>();
    std::shared_ptr<FakeWake> wake = std::make_shared<FakeWake>();
    std::shared_ptr<FakeRadio> radio = std::make_shared<FakeRadio>();
    std::string wakeKept;
    std::string radioKept;
    // When false, saving the wake settings is refused and wakeKept keeps its former text. The
    // radio store has no such switch.
    bool saves = true;
    SleepRadioOptimizerEngine engine{runner,
                                     wake,
                                     radio,
                                     {[this] { return wakeKept; },
                                      [this](const std::string& text) {
                                          if (!saves) return OperationResult::refused("no room");
                                          wakeKept = text;
                                          return OperationResult::done();
                                      }},
                                     {[this] { return radioKept; },
                                      [this](const std::string& text) {
                                          radioKept = text;
                                          return OperationResult::done();
                                      }}};
};

TEST(SleepRadioLinuxTest, ZeroDarkWakeTurnsOffWhatWasOnAndPutsBackOnlyThat) {
    Rig rig;
    // Two sources are on and two already off. The off ones must be neither switched nor
    // remembered, or restoring would turn on something the user had off.
    rig.wake->sources = {{WakeSourceKind::wakeOnLan, "eth0", "g", true},
                         {WakeSourceKind::deviceWakeup, "eth0", "enabled", true},
                         {WakeSourceKind::wakeOnWireless, "phy0", "disabled", false},
                         {WakeSourceKind::deviceWakeup, "phy0", "disabled", false}};
    const auto before = rig.wake->sources;
    EXPECT_FALSE(rig.engine.isZeroDarkWakeEnabled());
    EXPECT_TRUE(rig.engine.hasNetworkWakeSource());

    const auto on = rig.engine.setZeroDarkWakeSleep(true);
    EXPECT_TRUE(on.success);
    EXPECT_EQ(on.message, "Zero dark-wake sleep engaged. eth0 wake-on-LAN, eth0 device wakeup disabled.");
    EXPECT_TRUE(rig.engine.isZeroDarkWakeEnabled());
    // The kept text is one "kind device setting" entry per source that was changed, joined by
    // semicolons.
    EXPECT_EQ(rig.wakeKept, "wol eth0 g;wakeup eth0 enabled");
    // A second time changes nothing and keeps the first settings.
    EXPECT_EQ(rig.engine.setZeroDarkWakeSleep(true).message,
              "Zero dark-wake sleep engaged. No network wake source was on.");
    EXPECT_EQ(rig.wakeKept, "wol eth0 g;wakeup eth0 enabled");

    const auto off = rig.engine.setZeroDarkWakeSleep(false);
    EXPECT_EQ(off.message, "Standard sleep mode restored.");
    EXPECT_EQ(rig.wake->sources, before);
    EXPECT_EQ(rig.wakeKept, "");
    EXPECT_FALSE(rig.engine.isZeroDarkWakeEnabled());
    // Two changes off and two back make up the whole log: phy0 was not touched, and the repeated
    // switch-on applied nothing.
    EXPECT_THAT(rig.wake->applied, ::testing::ElementsAre("eth0:off", "eth0:off", "eth0:g", "eth0:enabled"));
}

// A user cannot read wake-on-LAN: what the helper says it replaced is what is put back.
TEST(SleepRadioLinuxTest, AnUnreadableSettingIsKeptAsTheChangeReportsIt) {
    Rig rig;
    rig.wake->sources = {{WakeSourceKind::wakeOnLan, "eth0", kUnknownSetting, true}};
    EXPECT_EQ(rig.engine.setZeroDarkWakeSleep(true).message,
              "Zero dark-wake sleep engaged. eth0 wake-on-LAN disabled.");
    // The "g" comes from the reply to the change, since the read gave only the unknown marker.
    // Saving that marker would leave nothing usable to restore.
    EXPECT_EQ(rig.wakeKept, "wol eth0 g");
    rig.engine.setZeroDarkWakeSleep(false);
    EXPECT_THAT(rig.wake->applied, ::testing::ElementsAre("eth0:off", "eth0:g"));
}

TEST(SleepRadioLinuxTest, ARefusalIsReportedAndWhatDidChangeIsStillKept) {
    Rig rig;
    rig.wake->sources = {{WakeSourceKind::deviceWakeup, "eth0", "enabled", true},
                         {WakeSourceKind::wakeOnWireless, "phy0", "magic-packet", true}};
    // eth0 comes first and is switched off; phy0 then refuses. The operation counts as failed and
    // phy0 is still armed, yet eth0's old setting must be kept so that it can be put back.
    rig.wake->refuse = "phy0";
    const auto on = rig.engine.setZeroDarkWakeSleep(true);
    EXPECT_FALSE(on.success);
    EXPECT_EQ(on.message, "Failed to turn off phy0 wake-on-wireless: not authorised.");
    EXPECT_FALSE(rig.engine.isZeroDarkWakeEnabled());
    EXPECT_EQ(rig.wakeKept, "wakeup eth0 enabled");

    // Now phy0 accepts but the store does not. eth0 is already off, so the message names phy0
    // alone and adds that the settings could not be saved.
    rig.saves = false;
    rig.wake->refuse.clear();
    EXPECT_EQ(
        rig.engine.setZeroDarkWakeSleep(true).message,
        "Zero dark-wake sleep engaged. phy0 wake-on-wireless disabled. The settings to put back could not be saved.");
}

TEST(SleepRadioLinuxTest, NothingToSwitchIsSaidAndRunsNoTool) {
    Rig rig;
    EXPECT_FALSE(rig.engine.hasNetworkWakeSource());
    EXPECT_FALSE(rig.engine.hasPeerToPeerDevice());
    EXPECT_FALSE(rig.engine.isZeroDarkWakeEnabled());
    EXPECT_FALSE(rig.engine.isAWDLGated());
    EXPECT_EQ(rig.engine.setZeroDarkWakeSleep(true).message,
              "No network wake source on this machine: nothing to turn off.");
    EXPECT_EQ(rig.engine.setAWDLGated(true).message, "No Wi-Fi peer-to-peer device on this machine.");
    EXPECT_TRUE(rig.runner->calls().empty()); // neither pmset nor ifconfig
}

TEST(SleepRadioLinuxTest, TheGateStopsEveryPeerToPeerDeviceAndKnowsWhichItStopped) {
    Rig rig;
    // The second field is the wdev identifier, which tells one creation of a P2P device from the
    // next on the same phy.
    rig.radio->devices = {{"phy0", "0x2"}, {"phy1", "0x100000002"}};
    EXPECT_FALSE(rig.engine.isAWDLGated());
    const auto gate = rig.engine.setAWDLGated(true);
    EXPECT_EQ(
        gate.message,
        "Wi-Fi peer-to-peer gated (P2P device on phy0, phy1 stopped). Channel hopping for P2P discovery eliminated.");
    EXPECT_TRUE(rig.engine.isAWDLGated());
    // A device made again (a new wdev) is not one we stopped.
    rig.radio->devices[1].wdev = "0x100000003";
    // The status check reads the devices again. phy1 now has a different wdev from the one that
    // was stopped, so the gate no longer counts as whole, although phy0 is unchanged.
    rig.engine.checkCurrentStatus();
    EXPECT_FALSE(rig.engine.isAWDLGated());
    const auto ungate = rig.engine.setAWDLGated(false);
    // Ungating starts both devices, including the one made again, and clears the kept record.
    EXPECT_EQ(ungate.message, "Wi-Fi peer-to-peer restored (P2P device on phy0, phy1 started).");
    EXPECT_EQ(rig.radioKept, "");
    EXPECT_THAT(rig.radio->calls, ::testing::ElementsAre("phy0 stop", "phy1 stop", "phy0 start", "phy1 start"));

    rig.radio->answer = {false, "not authorised"};
    const auto refused = rig.engine.setAWDLGated(true);
    EXPECT_FALSE(refused.success);
    // A refusal on phy0 does not stop the attempt on phy1, and the message joins both reasons.
    EXPECT_EQ(refused.message,
              "Failed to stop the Wi-Fi peer-to-peer device on phy0: not authorised; phy1: not authorised.");
    EXPECT_FALSE(rig.engine.isAWDLGated());
}

} // namespace
} // namespace corvane
