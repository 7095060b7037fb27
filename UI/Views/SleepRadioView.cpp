#include "UI/Views/SleepRadioView.h"

#include "Engine/CorvaneEngine.h"
#include "UI/Views/TabSection.h"

namespace corvane::ui {

using namespace tabs;

namespace {

struct SwitchCard {
    const char* icon;
    NamedColor iconColor;
    const char* title;
    const char* subtitle;
    const char* description;
    bool isOn;
    void (CorvaneEngine::*setter)(bool);
};

Node switchCard(const SwitchCard& shown, CorvaneEngine* engine) {
    const auto setter = shown.setter;
    // The switch shows the engine's value as of the last refresh, never a position of its own.
    return toggleCard(shown.icon, shown.iconColor, shown.title, shown.subtitle, shown.description, shown.isOn,
                      [engine, setter](bool on) { (engine->*setter)(on); });
}

} // namespace

Node sleepRadioView(CorvaneEngine& engine) {
    const SwitchCard darkWake = {
        "moon.zzz.fill",
        NamedColor::purple,
        "Zero Dark-Wake Clamshell Sleep",
        "pmset tcpkeepalive 0 • womp 0 • powernap 0",
        "Stops macOS from waking up every 10–15 minutes while the lid is closed to fetch push notifications, spin up "
        "fans in laptop bags, and drain battery overnight. Delivers true 0% overnight clamshell drain.",
        engine.isZeroDarkWakeEnabled(),
        &CorvaneEngine::setZeroDarkWakeSleep};
    const SwitchCard awdl = {"antenna.radiowaves.left.and.right",
                             NamedColor::blue,
                             "AWDL Wi-Fi Latency Shield",
                             "ifconfig awdl0 gating (Apple Wireless Direct Link)",
                             "AWDL causes regular channel-hopping on your Wi-Fi interface (for AirDrop/Sidecar "
                             "discovery), triggering packet jitter and 200ms+ ping spikes. Gating AWDL eliminates "
                             "ping jitter for online gaming, SSH sessions, and streaming.",
                             engine.isAWDLGated(),
                             &CorvaneEngine::setAWDLGated};
    return tabPage(
        nodes(tabHeader("Sleep & Radios Optimization", "IOPMrootDomain & awdl0",
                        "Eliminate standby battery drain and remove Wi-Fi ping latency spikes."),
              switchCard(darkWake, &engine), switchCard(awdl, &engine),
              hstack(nodes(image("lightbulb.fill").font(caption()).foreground(color(NamedColor::yellow)),
                           caption2Secondary("Tip: Use Road Warrior Preset to engage both automatically on battery.")),
                     6)
                  .padding(0, 12)));
}

} // namespace corvane::ui
