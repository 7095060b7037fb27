/*
 * Gathers what can wake the machine over a network and changes those settings. read() walks
 * class/net and then class/ieee80211 under the sysfs root, and joins sysfs files, an ethtool ioctl
 * and the text of iw into one list; nothing is kept between calls. apply() takes one such source
 * with a setting and turns them into a word list for the privileged actions, so no setting is
 * written here directly. The words read() reports for wireless triggers and device wakeup are ones
 * apply() accepts, so a setting read earlier can be handed back to restore it.
 */
#include "Platform/linux/LinuxNetworkWake.h"

#include "Platform/linux/SysfsValues.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <linux/ethtool.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <sstream>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace corvane {

namespace {

namespace fs = std::filesystem;

// The order here is the order of the letters in a setting, whatever the numeric order of the bits.
constexpr std::array<std::pair<std::uint32_t, char>, 7> kWolLetters = {{{WAKE_PHY, 'p'},
                                                                        {WAKE_UCAST, 'u'},
                                                                        {WAKE_MCAST, 'm'},
                                                                        {WAKE_BCAST, 'b'},
                                                                        {WAKE_ARP, 'a'},
                                                                        {WAKE_MAGIC, 'g'},
                                                                        {WAKE_FILTER, 'f'}}};

// What `iw` prints for each trigger, and the word `wowlan enable` takes for it.
constexpr std::array<std::pair<const char*, const char*>, 7> kWowlanTriggers = {
    {{"wake up on special any trigger", "any"},
     {"wake up on disconnect", "disconnect"},
     {"wake up on magic packet", "magic-packet"},
     {"wake up on GTK rekeying failure", "gtk-rekey-failure"},
     {"wake up on EAP identity request", "eap-identity-request"},
     {"wake up on 4-way handshake", "4way-handshake"},
     {"wake up on RF-kill release", "rfkill-release"}}};

// Both fields are masks of WAKE_* bits: what the driver can do and what is switched on. A device
// can support modes and have none enabled.
struct WolReading {
    std::uint32_t supported = 0;
    std::uint32_t enabled = 0;
};

// Needs CAP_NET_ADMIN: none for an ordinary user (denied then says so) or a device without wake-on-LAN.
std::optional<WolReading> readWol(const std::string& interface, bool& denied) {
    // Cleared first, so that a failed socket() does not leave the caller's earlier value standing.
    denied = false;
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::nullopt;
    ethtool_wolinfo wol{};
    // SIOCETHTOOL is one ioctl for many commands; the cmd field picks this one, and the kernel
    // fills in the rest of the same struct through ifr_data. wol therefore has to stay alive until
    // the call returns.
    wol.cmd = ETHTOOL_GWOL;
    ifreq request{};
    // Copying at most IFNAMSIZ - 1 bytes into the zeroed request keeps a terminating null at the
    // end.
    std::strncpy(request.ifr_name, interface.c_str(), IFNAMSIZ - 1);
    request.ifr_data = reinterpret_cast<char*>(&wol);
    const int result = ::ioctl(fd, SIOCETHTOOL, &request);
    // errno has to be looked at before close(), which may overwrite it. Other errors, such as a
    // driver without the command, leave denied false.
    denied = result != 0 && errno == EPERM;
    ::close(fd);
    if (result != 0) return std::nullopt;
    return WolReading{wol.supported, wol.wolopts};
}

// WAKE_PHY and WAKE_MAGIC together give "pg"; an empty mask gives "d", ethtool's letter for off.
std::string wolLetters(std::uint32_t bits) {
    std::string letters;
    for (const auto& [bit, letter] : kWolLetters) {
        if (bits & bit) letters += letter;
    }
    return letters.empty() ? "d" : letters;
}

// Content other than the two known words, or no readable file, means the device is no wake source
// at all, which differs from one that is "disabled".
std::optional<WakeSource> deviceWakeup(const fs::path& dir, const std::string& device) {
    auto state = readSysfsText(dir / "device/power/wakeup");
    if (!state || (*state != "enabled" && *state != "disabled")) return std::nullopt;
    return WakeSource{WakeSourceKind::deviceWakeup, device, *state, *state == "enabled"};
}

} // namespace

std::optional<std::string> parseWowlanShow(const std::string& output) {
    if (output.find("WoWLAN is disabled") != std::string::npos) return "disabled";
    if (output.find("WoWLAN is enabled") == std::string::npos) return std::nullopt;
    std::string triggers;
    // Matches each phrase anywhere in the output, so the result follows the table's order and not
    // iw's: disconnect and magic packet give "disconnect,magic-packet".
    for (const auto& [shown, word] : kWowlanTriggers) {
        if (output.find(shown) == std::string::npos) continue;
        if (!triggers.empty()) triggers += ',';
        triggers += word;
    }
    // Patterns and net-detect cannot be put back by name; "any" stands for them.
    return triggers.empty() ? "any" : triggers;
}

// Either pointer may be null: without a runner read() leaves out wake-on-wireless, and without
// actions apply() refuses. With readWakeOnLan false no ethtool query is made.
LinuxNetworkWake::LinuxNetworkWake(std::shared_ptr<PrivilegedActions> actions, std::shared_ptr<CommandRunner> runner,
                                   fs::path sysRoot, std::string iwPath, bool readWakeOnLan)
    : actions_(std::move(actions)), runner_(std::move(runner)), root_(std::move(sysRoot)), iwPath_(std::move(iwPath)),
      readWakeOnLan_(readWakeOnLan) {}

std::vector<WakeSource> LinuxNetworkWake::read() {
    std::vector<WakeSource> sources;
    const fs::path net = root_ / "class/net";
    for (const std::string& name : sortedEntryNames(net)) {
        const fs::path dir = net / name;
        // The error_code form of exists() does not throw; a path that cannot be checked counts as
        // missing.
        std::error_code ec;
        // Ethernet with a device behind it: not loopback, bridges or tunnels, and not Wi-Fi (its phy counts).
        if (readSysfsInteger(dir / "type") != 1 || !fs::exists(dir / "device", ec)) continue;
        if (fs::exists(dir / "wireless", ec) || fs::exists(dir / "phy80211", ec)) continue;
        // Read ahead of wake-on-LAN because the denied case below takes its armed state from it.
        const auto wakeup = deviceWakeup(dir, name);
        if (readWakeOnLan_) {
            bool denied = false;
            if (auto wol = readWol(name, denied); wol && wol->supported != 0) {
                sources.push_back({WakeSourceKind::wakeOnLan, name, wolLetters(wol->enabled), wol->enabled != 0});
            } else if (denied && wakeup) {
                // Unreadable for a user: a device that can wake counts as armed while its wakeup is on
                // (drivers tie the two), and the helper tells the modes it replaced when it turns it off.
                sources.push_back({WakeSourceKind::wakeOnLan, name, kUnknownSetting, wakeup->armed});
            }
        }
        if (wakeup) sources.push_back(*wakeup);
    }
    // One phy can yield two sources with the same device name, told apart by their kind.
    const fs::path phys = root_ / "class/ieee80211";
    for (const std::string& phy : sortedEntryNames(phys)) {
        if (runner_) {
            const auto shown = runner_->run(iwPath_, {"phy", phy, "wowlan", "show"}, CaptureMode::mergedOutputAndError);
            // A failed run and output without a WoWLAN line both add nothing; a phy that has it
            // switched off is still listed, unarmed.
            if (auto triggers = shown.succeeded() ? parseWowlanShow(shown.output) : std::nullopt) {
                sources.push_back({WakeSourceKind::wakeOnWireless, phy, *triggers, *triggers != "disabled"});
            }
        }
        if (auto wakeup = deviceWakeup(phys / phy, phy)) sources.push_back(*wakeup);
    }
    return sources;
}

// An empty setting means off for each kind and is translated to that kind's own word.
OperationResult LinuxNetworkWake::apply(const WakeSource& source, const std::string& setting) {
    if (!actions_) return {false, "no privileged actions"};
    switch (source.kind) {
    case WakeSourceKind::wakeOnLan: return actions_->perform({"wol", source.device, setting.empty() ? "d" : setting});
    case WakeSourceKind::deviceWakeup: {
        // A deviceWakeup source does not record which class it came from. The name alone is not
        // enough, since a network interface may also start with "phy", so the phy's folder must
        // exist too.
        const std::string sysClass =
            source.device.starts_with("phy") && std::filesystem::exists(root_ / "class/ieee80211" / source.device)
                ? "ieee80211"
                : "net";
        return actions_->perform({"wakeup", sysClass, source.device, setting.empty() ? "disabled" : setting});
    }
    case WakeSourceKind::wakeOnWireless: {
        if (setting.empty() || setting == "disabled") return actions_->perform({"wowlan", source.device, "disable"});
        std::vector<std::string> words{"wowlan", source.device, "enable"};
        std::istringstream triggers(setting);
        // "disconnect,magic-packet" for phy0 becomes wowlan, phy0, enable, disconnect,
        // magic-packet: one argument per trigger.
        for (std::string trigger; std::getline(triggers, trigger, ',');) words.push_back(trigger);
        return actions_->perform(words);
    }
    }
    return {false, "unknown wake source"};
}

} // namespace corvane
