#pragma once
// Wi-Fi P2P devices as `iw dev` lists them; stopped and started through the privileged actions.

#include "Platform/CommandRunner.h"
#include "Platform/PeerToPeerRadio.h"
#include "Platform/PrivilegedActions.h"

#include <filesystem>
#include <memory>

namespace corvane {

class LinuxPeerToPeerRadio final : public PeerToPeerRadio {
public:
    LinuxPeerToPeerRadio(std::shared_ptr<PrivilegedActions> actions, std::shared_ptr<CommandRunner> runner,
                         std::filesystem::path sysRoot = "/sys", std::string iwPath = "/usr/sbin/iw");
    std::vector<PeerToPeerDevice> read() override;
    OperationResult setRunning(const std::string& phy, bool running) override;

private:
    std::shared_ptr<PrivilegedActions> actions_;
    std::shared_ptr<CommandRunner> runner_;
    std::filesystem::path root_;
    std::string iwPath_;
};

// (phy index, wdev) of every P2P device in `iw dev` output.
std::vector<std::pair<std::string, std::string>> parsePeerToPeerDevices(const std::string& iwDevOutput);

} // namespace corvane
