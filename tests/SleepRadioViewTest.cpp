// The sleep tab on a fake engine: the two switches and what switching them does.
#include "UI/Views/SleepRadioView.h"
#include "fakes/EngineOnFakes.h"

#include <gmock/gmock.h>

namespace corvane::ui {
namespace {

using ::testing::ElementsAre;
using testing::EngineOnFakes;
using testing::showsText;

// These titles double as the help text of a switch that can be operated, which is how control()
// finds them. A switch with nothing to switch carries a longer help text with the reason added.
constexpr const char* kDarkWake = "Zero Dark-Wake Clamshell Sleep";
constexpr const char* kAWDL = "AWDL Wi-Fi Latency Shield";

class SleepRadioViewTest : public EngineOnFakes {
protected:
    // Builds a new tree from the engine's present state. A tree rendered earlier does not change,
    // so a test has to render again to see an effect.
    Node render() { return sleepRadioView(*engine); }
    // The reference points into the given view. Passing render() directly is fine while the result
    // is used within the same expression; to keep the control longer, the view must be held in a
    // variable.
    const Node& control(const Node& view, const char* title) {
        const Node* found = findByHelp(view, title);
        EXPECT_NE(found, nullptr) << title;
        EXPECT_EQ(found->kind, NodeKind::toggle);
        return *found;
    }
};

TEST_F(SleepRadioViewTest, HeaderCardsAndTip) {
    start();
    const Node view = render();
    for (const char* shown :
         {"Sleep & Radios Optimization", "network wake sources & Wi-Fi P2P",
          "Eliminate standby battery drain and remove Wi-Fi ping latency spikes.", kDarkWake,
          "wake-on-LAN • wake-on-wireless • network device wakeup",
          "Stops the network from waking the machine while the lid is closed (wake-on-LAN, wake-on-wireless and the "
          "network devices' own wake setting), so it does not spin up fans in laptop bags and drain the battery "
          "overnight. Turning it off puts back what it changed.",
          kAWDL, "Wi-Fi peer-to-peer (P2P) device gating",
          "Peer-to-peer discovery (Wi-Fi Direct) makes the Wi-Fi radio hop channels, triggering packet jitter and ping "
          "spikes. Stopping the P2P device eliminates that jitter for online gaming, SSH sessions, and streaming.",
          "Tip: Use Road Warrior Preset to engage both automatically on battery."}) {
        EXPECT_TRUE(showsText(view, shown)) << shown;
    }
    // The tab offers two switches and no buttons, so an added control has to be reflected here.
    EXPECT_EQ(findAll(view, NodeKind::toggle).size(), 2u);
    EXPECT_TRUE(findAll(view, NodeKind::button).empty());
}

// Nothing to switch: each switch is off, cannot be operated, and its help says why.
TEST_F(SleepRadioViewTest, SwitchesWithNothingToSwitchAreDisabledAndSayWhy) {
    platform->zeroDarkWake = true; // a fake answer the view must not show as on
    platform->awdlGated = true;
    // With both sources missing, the engine's "on" answers above must lose: the switch shows off
    // and disabled whatever the flags say.
    platform->networkWakeSource = false;
    platform->peerToPeerDevice = false;
    start();
    const Node view = render();
    for (const char* help : {"Zero Dark-Wake Clamshell Sleep: no network wake source on this machine",
                             "AWDL Wi-Fi Latency Shield: no Wi-Fi peer-to-peer device on this machine"}) {
        const Node* found = findByHelp(view, help);
        ASSERT_NE(found, nullptr) << help;
        EXPECT_EQ(found->kind, NodeKind::toggle);
        EXPECT_TRUE(found->modifiers.disabled);
        EXPECT_FALSE(found->isOn);
    }
    // With something to switch, the switches are operable.
    platform->networkWakeSource = true;
    platform->peerToPeerDevice = true;
    // The changed answers reach the view through this refresh. Afterwards the switches are found
    // by their bare titles again, because the reason has left the help text.
    engine->refreshAll();
    const Node operable = render();
    EXPECT_FALSE(control(operable, kDarkWake).modifiers.disabled);
    EXPECT_FALSE(control(operable, kAWDL).modifiers.disabled);
}

// One switch flip. The state starts as the opposite of the target, and the shown state afterwards
// equals the target on success and the starting state on refusal.
struct SwitchCase {
    const char* name;
    const char* title;
    bool to;
    bool succeeds;
    const char* setter;
    bool shownAfter;
};

// Takes WithParamInterface and not TestWithParam, because the fixture already derives from the
// test base class and a second copy of it would make the class ambiguous.
class SleepSwitchTest : public SleepRadioViewTest, public ::testing::WithParamInterface<SwitchCase> {};

TEST_P(SleepSwitchTest, SwitchCallsTheSetterOnceShowsItsMessageAndTheRefreshedState) {
    const auto& param = GetParam();
    platform->zeroDarkWake = !param.to;
    platform->awdlGated = !param.to;
    platform->sleepRadioAnswer = {param.succeeds, param.succeeds ? "Applied." : "Failed to run pmset."};
    start();
    const Node before = render();
    EXPECT_EQ(control(before, param.title).isOn, !param.to);
    // Runs the handler stored in the rendered tree, as a click would. The tree is held in a local
    // so that the handler stays alive during the call.
    control(before, param.title).onToggle(param.to);

    const auto calls = platform->calls();
    ASSERT_FALSE(calls.empty());
    // The setter comes first in the recorded calls, ahead of the status check that refreshes the
    // view.
    EXPECT_EQ(calls.front(), param.setter);
    // Cuts the expected call at its parenthesis, so "setAWDLGated(true)" is counted as
    // "setAWDLGated". A second call with the other value would then be counted too.
    EXPECT_EQ(platform->callsNamed(std::string(param.setter).substr(0, std::string(param.setter).find('('))).size(),
              1u);
    // One status check follows the setter, whether it succeeded or not. It is this read that lets
    // a refused switch return to its real position.
    EXPECT_EQ(platform->callsNamed("checkCurrentStatus").size(), 1u);
    EXPECT_EQ(engine->statusMessage(), param.succeeds ? "Applied." : "Failed to run pmset.");
    EXPECT_EQ(control(render(), param.title).isOn, param.shownAfter);
}

// The two refused rows go in opposite directions: dark wake stays off when turning it on fails,
// and the radio stays gated when ungating fails.
INSTANTIATE_TEST_SUITE_P(
    Cases, SleepSwitchTest,
    ::testing::Values(SwitchCase{"DarkWakeOn", kDarkWake, true, true, "setZeroDarkWakeSleep(true)", true},
                      SwitchCase{"DarkWakeOff", kDarkWake, false, true, "setZeroDarkWakeSleep(false)", false},
                      SwitchCase{"DarkWakeRefusedSnapsBack", kDarkWake, true, false, "setZeroDarkWakeSleep(true)",
                                 false},
                      SwitchCase{"AWDLGate", kAWDL, true, true, "setAWDLGated(true)", true},
                      SwitchCase{"AWDLUngate", kAWDL, false, true, "setAWDLGated(false)", false},
                      SwitchCase{"AWDLRefusedSnapsBack", kAWDL, false, false, "setAWDLGated(false)", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SleepRadioViewTest, SwitchesShowTheEngineAsOfTheLastRefreshOnly) {
    start();
    // Another program changes the settings; the view shows nothing of it until a refresh.
    platform->zeroDarkWake = true;
    platform->awdlGated = true;
    // The view draws from what the engine last read, so rendering alone does not ask the platform
    // again.
    EXPECT_FALSE(control(render(), kDarkWake).isOn);
    EXPECT_FALSE(control(render(), kAWDL).isOn);
    engine->refreshAll();
    EXPECT_TRUE(control(render(), kDarkWake).isOn);
    EXPECT_TRUE(control(render(), kAWDL).isOn);
}

} // namespace
} // namespace corvane::ui
