#pragma once
// power-profiles-daemon on the system bus (net.hadess.PowerProfiles), else the firmware's
// /sys/firmware/acpi/platform_profile written through the privileged actions.

#include "Platform/PowerProfiles.h"
#include "Platform/PrivilegedActions.h"

#include <filesystem>
#include <memory>
#include <optional>

namespace corvane {

class LinuxPowerProfiles final : public PowerProfiles {
public:
    // An empty bus address means the system bus; the bus is joined on first use, never at creation.
    LinuxPowerProfiles(std::shared_ptr<PrivilegedActions> actions, std::filesystem::path sysRoot = "/sys",
                       std::string busAddress = "");
    PowerProfileState read() override;
    OperationResult set(const std::string& profile) override;

private:
    std::shared_ptr<PrivilegedActions> actions_;
    std::filesystem::path root_;
    std::string busAddress_;
};

// The daemon's word for a firmware profile ("low-power" → "power-saver"); the word itself otherwise.
std::string daemonProfileName(const std::string& firmwareProfile);
// The firmware's choice that stands for a daemon profile, or none when the firmware offers none.
std::optional<std::string> firmwareProfileFor(const std::string& profile, const std::string& choices);

} // namespace corvane
