/*
 * Pairs running machines with balloon devices, asking the libvirt callback first and then reading
 * /proc for the pids it left unclaimed. The socket paths found on such a machine's command line
 * are made absolute and handed together to one QmpBalloonDevice. A machine that cannot be read or
 * names no usable socket is left out of the result.
 */
#include "Platform/linux/LinuxBalloonDiscovery.h"

#include "Platform/linux/QemuCommandLine.h"
#include "Platform/linux/TextFiles.h"

#include <algorithm>

namespace corvane {

LinuxBalloonDiscovery::LinuxBalloonDiscovery(std::filesystem::path procRoot, LibvirtDomains libvirt, QmpTiming timing)
    : procRoot_(std::move(procRoot)), libvirt_(std::move(libvirt)), timing_(timing) {}

std::vector<DiscoveredBalloon> LinuxBalloonDiscovery::discover(const std::vector<Pid>& machines) {
    std::vector<DiscoveredBalloon> found = libvirt_ ? libvirt_(machines) : std::vector<DiscoveredBalloon>{};
    for (Pid pid : machines) {
        // A pid libvirt answered for is skipped, so it gets no second device that would bypass
        // libvirt.
        if (std::any_of(found.begin(), found.end(), [pid](const DiscoveredBalloon& d) { return d.pid == pid; }))
            continue;
        const auto folder = procRoot_ / std::to_string(pid);
        const auto raw = readSmallFile(folder / "cmdline", 1 << 20);
        if (!raw) continue;
        const auto paths = qmpSocketPaths(splitCommandLine(*raw));
        if (paths.empty()) continue;
        std::vector<std::filesystem::path> sockets;
        std::error_code error;
        const auto cwd = std::filesystem::read_symlink(folder / "cwd", error);
        for (const std::string& path : paths) {
            std::filesystem::path socket(path);
            if (socket.is_relative()) {
                // Without the working folder a relative path names nothing we can reach.
                if (error) continue;
                socket = cwd / socket;
            }
            // Normalizing is purely textual: with a working folder of /run/vm, ../a.sock becomes
            // /run/a.sock.
            sockets.push_back(socket.lexically_normal());
        }
        if (!sockets.empty()) found.push_back({pid, std::make_shared<QmpBalloonDevice>(std::move(sockets), timing_)});
    }
    return found;
}

} // namespace corvane
