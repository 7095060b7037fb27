#pragma once
// Network wake sources: wake-on-LAN (ethtool, readable as root), wake-on-wireless (`iw phy … wowlan`),
// and the network devices' power/wakeup. Changes go through the privileged actions.

#include "Platform/CommandRunner.h"
#include "Platform/NetworkWake.h"
#include "Platform/PrivilegedActions.h"

#include <filesystem>
#include <memory>

namespace corvane {

class LinuxNetworkWake final : public NetworkWake {
public:
    LinuxNetworkWake(std::shared_ptr<PrivilegedActions> actions, std::shared_ptr<CommandRunner> runner,
                     std::filesystem::path sysRoot = "/sys", std::string iwPath = "/usr/sbin/iw",
                     bool readWakeOnLan = true);
    std::vector<WakeSource> read() override;
    OperationResult apply(const WakeSource& source, const std::string& setting) override;

private:
    std::shared_ptr<PrivilegedActions> actions_;
    std::shared_ptr<CommandRunner> runner_;
    std::filesystem::path root_;
    std::string iwPath_;
    bool readWakeOnLan_;
};

// The triggers of `iw phy … wowlan show` as `wowlan enable` takes them, comma-separated; "disabled"
// when off; none when the phy has no wake-on-wireless.
std::optional<std::string> parseWowlanShow(const std::string& output);

} // namespace corvane
