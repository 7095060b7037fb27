/*
 * Builds the sleep tab from two switch cards, a header and a tip. Each card is described by a
 * SwitchCard record holding its texts, its current state and the engine setter to call; switchCard
 * turns the record into a toggleCard. State flows one way: the engine's getters fill the record, a
 * flip calls the setter, and the new position appears when the tab is built again.
 */
#include "UI/Views/SleepRadioView.h"

#include "Engine/CorvaneEngine.h"
#include "UI/Views/TabSection.h"

namespace corvane::ui {

using namespace tabs;

namespace {

// The text pointers are not copied, so they must outlive the record; here they are string
// literals.
struct SwitchCard {
    const char* icon;
    NamedColor iconColor;
    const char* title;
    const char* subtitle;
    const char* description;
    bool isOn;
    // A pointer to the engine method that takes the wanted state, which lets both cards share one
    // handler.
    void (CorvaneEngine::*setter)(bool);
    // Must not be null, because toggleCard takes it as a std::string.
    const char* unavailableReason; // empty when there is something to switch
};

Node switchCard(const SwitchCard& shown, CorvaneEngine* engine) {
    // Copied out so that the handler does not refer to the record, a local of sleepRadioView that
    // is gone by the time the switch is flipped. The engine pointer is kept and must outlive the
    // card.
    const auto setter = shown.setter;
    // The switch shows the engine's value as of the last refresh, never a position of its own.
    return toggleCard(
        shown.icon, shown.iconColor, shown.title, shown.subtitle, shown.description, shown.isOn,
        [engine, setter](bool on) { (engine->*setter)(on); }, shown.unavailableReason);
}

} // namespace

Node sleepRadioView(CorvaneEngine& engine) {
    // The fields are filled by position, in the order of the struct. With no wake source the last
    // one gives the reason, and the card then shows an off, disabled switch whatever isOn says.
    const SwitchCard darkWake = {
        "moon.zzz.fill",
        NamedColor::purple,
        "Zero Dark-Wake Clamshell Sleep",
        "wake-on-LAN • wake-on-wireless • network device wakeup",
        "Stops the network from waking the machine while the lid is closed (wake-on-LAN, wake-on-wireless and the "
        "network devices' own wake setting), so it does not spin up fans in laptop bags and drain the battery "
        "overnight. Turning it off puts back what it changed.",
        engine.isZeroDarkWakeEnabled(),
        &CorvaneEngine::setZeroDarkWakeSleep,
        engine.hasNetworkWakeSource() ? "" : "no network wake source on this machine"};
    const SwitchCard awdl = {"antenna.radiowaves.left.and.right",
                             NamedColor::blue,
                             "AWDL Wi-Fi Latency Shield",
                             "Wi-Fi peer-to-peer (P2P) device gating",
                             "Peer-to-peer discovery (Wi-Fi Direct) makes the Wi-Fi radio hop channels, triggering "
                             "packet jitter and ping spikes. Stopping the P2P device eliminates that jitter for "
                             "online gaming, SSH sessions, and streaming.",
                             engine.isAWDLGated(),
                             &CorvaneEngine::setAWDLGated,
                             engine.hasPeerToPeerDevice() ? "" : "no Wi-Fi peer-to-peer device on this machine"};
    return tabPage(
        nodes(tabHeader("Sleep & Radios Optimization", "network wake sources & Wi-Fi P2P",
                        "Eliminate standby battery drain and remove Wi-Fi ping latency spikes."),
              switchCard(darkWake, &engine), switchCard(awdl, &engine),
              hstack(nodes(image("lightbulb.fill").font(caption()).foreground(color(NamedColor::yellow)),
                           caption2Secondary("Tip: Use Road Warrior Preset to engage both automatically on battery.")),
                     6)
                  .padding(0, 12)));
}

} // namespace corvane::ui
