/*
 * Finds the Wi-Fi P2P devices and has them started or stopped. read() takes pairs of phy index and
 * wdev from the output of iw and replaces each index with the phy's sysfs name, the form in which
 * setRunning() passes it to the privileged actions. No phy, no runner or a failed run gives an
 * empty list.
 */
#include "Platform/linux/LinuxPeerToPeerRadio.h"

#include "Platform/linux/SysfsValues.h"

#include <sstream>

namespace corvane {

// Carries the last phy and wdev forward until a type line completes them: "phy#0", "wdev 0x2",
// "type P2P-device" give ("0", "0x2").
std::vector<std::pair<std::string, std::string>> parsePeerToPeerDevices(const std::string& iwDevOutput) {
    std::vector<std::pair<std::string, std::string>> devices;
    std::istringstream lines(iwDevOutput);
    std::string phy;
    std::string wdev;
    for (std::string line; std::getline(lines, line);) {
        const auto start = line.find_first_not_of(" \t");
        if (start == std::string::npos) continue;
        const std::string trimmed = line.substr(start);
        if (trimmed.starts_with("phy#")) {
            phy = trimmed.substr(4);
            wdev.clear();
        } else if (trimmed.starts_with("Interface ") || trimmed.starts_with("Unnamed/")) {
            // Without this an entry that has no wdev line would inherit the one before it.
            wdev.clear();
        } else if (trimmed.starts_with("wdev ")) {
            wdev = trimmed.substr(5);
        } else if (trimmed == "type P2P-device" && !phy.empty() && !wdev.empty()) {
            devices.emplace_back(phy, wdev);
        }
    }
    return devices;
}

LinuxPeerToPeerRadio::LinuxPeerToPeerRadio(std::shared_ptr<PrivilegedActions> actions,
                                           std::shared_ptr<CommandRunner> runner, std::filesystem::path sysRoot,
                                           std::string iwPath)
    : actions_(std::move(actions)), runner_(std::move(runner)), root_(std::move(sysRoot)), iwPath_(std::move(iwPath)) {}

std::vector<PeerToPeerDevice> LinuxPeerToPeerRadio::read() {
    std::vector<PeerToPeerDevice> devices;
    const auto phys = sortedEntryNames(root_ / "class/ieee80211");
    // No radio: no need to ask iw.
    if (phys.empty() || !runner_) return devices;
    const auto listed = runner_->run(iwPath_, {"dev"}, CaptureMode::standardOutput);
    if (!listed.succeeded()) return devices;
    for (const auto& [index, wdev] : parsePeerToPeerDevices(listed.output)) {
        for (const std::string& phy : phys) {
            // A phy can be renamed, so its name need not contain its index; the index file is what
            // links the two. A phy whose file cannot be read matches nothing.
            if (readSysfsText(root_ / "class/ieee80211" / phy / "index") == index) devices.push_back({phy, wdev});
        }
    }
    return devices;
}

OperationResult LinuxPeerToPeerRadio::setRunning(const std::string& phy, bool running) {
    if (!actions_) return {false, "no privileged actions"};
    return actions_->perform({"p2p", phy, running ? "start" : "stop"});
}

} // namespace corvane
