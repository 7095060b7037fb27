#pragma once
// libvirt's machines (virt-manager, GNOME Boxes): found by their pid files, driven through the libvirt
// API on the session or the system connection, never through the monitor socket libvirt owns.
// Debian's libvirt library is loaded only when a scan finds one of its machines running.

#include "Platform/MemoryBalloonDevice.h"
#include "Platform/linux/BalloonSettling.h"

#include <filesystem>
#include <string>
#include <vector>

namespace corvane {

struct LibvirtPidFolder {
    std::filesystem::path folder; // holds NAME.pid for each running domain
    std::string uri;              // the connection that owns them
};

// The pid folders of the system connection and of this user's session connection.
std::vector<LibvirtPidFolder> libvirtPidFolders();

// Devices for the machines among `machines` that a pid file names; opens libvirt only for those.
std::vector<DiscoveredBalloon> discoverLibvirtBalloons(const std::vector<Pid>& machines,
                                                       const std::vector<LibvirtPidFolder>& folders,
                                                       BalloonSettleTiming timing = {});

} // namespace corvane
