#pragma once
// Balloon devices of the QEMU machines running here: libvirt's domains through libvirt, every other
// machine through a QMP socket named on its command line.

#include "Platform/MemoryBalloonDevice.h"
#include "Platform/linux/QmpBalloon.h"

#include <filesystem>
#include <functional>
#include <memory>

namespace corvane {

class LinuxBalloonDiscovery final : public BalloonDiscovery {
public:
    // The libvirt part finds the domains among the machines, or nothing; it is asked before any QMP
    // socket is looked at, since libvirt's machines are libvirt's to drive.
    using LibvirtDomains = std::function<std::vector<DiscoveredBalloon>(const std::vector<Pid>& machines)>;

    explicit LinuxBalloonDiscovery(std::filesystem::path procRoot = "/proc", LibvirtDomains libvirt = nullptr,
                                   QmpTiming timing = {});

    std::vector<DiscoveredBalloon> discover(const std::vector<Pid>& machines) override;

private:
    std::filesystem::path procRoot_;
    LibvirtDomains libvirt_;
    QmpTiming timing_;
};

} // namespace corvane
