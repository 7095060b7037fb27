#pragma once
// The desktop's processes from the display sockets: the peer of the Wayland socket and of the X socket
// (SO_PEERCRED names the process that began listening) and every process of ours holding that listening
// socket (a compositor that hands Xwayland its sockets is the peer; Xwayland holds them), and on X the
// _NET_WM_PID of the window manager's check window and of the compositor's selection owner, read through
// libxcb, loaded when first needed.

#include "Platform/DesktopSession.h"
#include "Platform/Environment.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace corvane {

class LinuxDesktopSession final : public DesktopSession {
public:
    // WAYLAND_DISPLAY, XDG_RUNTIME_DIR and DISPLAY come from `environment`; sockets and their holders are
    // read under procRoot.
    explicit LinuxDesktopSession(std::shared_ptr<Environment> environment, std::filesystem::path procRoot = "/proc");
    std::vector<Pid> desktopProcesses() override;

    // The process listening on the Unix socket at `path` (a leading '@' names an abstract socket), or none.
    static std::optional<Pid> socketPeer(const std::string& path);
    // The socket of a local X display (":1", ":1.0", "unix:1"); none for one reached over the network.
    static std::optional<std::string> xSocketPath(const std::string& display);
    // The processes whose descriptors hold the socket listening at `path` ('@': abstract), as far as we may
    // read their descriptors.
    std::vector<Pid> listeningSocketHolders(const std::string& path) const;

private:
    std::shared_ptr<Environment> environment_;
    std::filesystem::path procRoot_;
};

} // namespace corvane
