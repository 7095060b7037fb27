/*
 * Finds the processes behind the user's desktop: the Wayland or X server and, under X, the window
 * and compositing managers. desktopProcesses turns WAYLAND_DISPLAY and DISPLAY into socket paths,
 * asks the kernel for the peer of each, and adds other processes that hold the same listening
 * socket. For X it then opens a short connection to read the managers' pids. The xcb library is
 * loaded at first use, and a step that fails adds no pids but does not discard those already
 * found.
 */
#include "Platform/linux/LinuxDesktopSession.h"

#include <xcb/xcb.h>
#include <xcb/xproto.h>

#include <dlfcn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace corvane {

namespace {

// The few entry points used, looked up once in Debian's library; the headers give their types only.
struct Xcb {
    decltype(&xcb_connect) connect = nullptr;
    decltype(&xcb_connection_has_error) hasError = nullptr;
    decltype(&xcb_disconnect) disconnect = nullptr;
    decltype(&xcb_get_setup) setup = nullptr;
    decltype(&xcb_setup_roots_iterator) roots = nullptr;
    decltype(&xcb_screen_next) nextScreen = nullptr;
    decltype(&xcb_intern_atom) internAtom = nullptr;
    decltype(&xcb_intern_atom_reply) internAtomReply = nullptr;
    decltype(&xcb_get_property) getProperty = nullptr;
    decltype(&xcb_get_property_reply) getPropertyReply = nullptr;
    decltype(&xcb_get_property_value) propertyValue = nullptr;
    decltype(&xcb_get_property_value_length) propertyLength = nullptr;
    decltype(&xcb_get_selection_owner) selectionOwner = nullptr;
    decltype(&xcb_get_selection_owner_reply) selectionOwnerReply = nullptr;
    // Set only when all the pointers above were resolved; none of them may be called before
    // checking it.
    bool loaded = false;
};

// The slot's type decides the cast, so each function keeps the signature its header declares.
template <typename F> bool bind(void* library, const char* name, F& slot) {
    slot = reinterpret_cast<F>(::dlsym(library, name));
    return slot != nullptr;
}

// The table is built once, even if several threads arrive first together. A failed load is
// remembered too and is not tried again.
const Xcb& xcb() {
    static const Xcb loaded = [] {
        Xcb api;
        // The handle is deliberately left open after success: closing it could unload the code the
        // stored pointers lead to.
        void* library = ::dlopen("libxcb.so.1", RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) return api;
        // The chain stops at the first missing function, which leaves the later pointers null and
        // loaded false.
        api.loaded =
            bind(library, "xcb_connect", api.connect) && bind(library, "xcb_connection_has_error", api.hasError) &&
            bind(library, "xcb_disconnect", api.disconnect) && bind(library, "xcb_get_setup", api.setup) &&
            bind(library, "xcb_setup_roots_iterator", api.roots) && bind(library, "xcb_screen_next", api.nextScreen) &&
            bind(library, "xcb_intern_atom", api.internAtom) &&
            bind(library, "xcb_intern_atom_reply", api.internAtomReply) &&
            bind(library, "xcb_get_property", api.getProperty) &&
            bind(library, "xcb_get_property_reply", api.getPropertyReply) &&
            bind(library, "xcb_get_property_value", api.propertyValue) &&
            bind(library, "xcb_get_property_value_length", api.propertyLength) &&
            bind(library, "xcb_get_selection_owner", api.selectionOwner) &&
            bind(library, "xcb_get_selection_owner_reply", api.selectionOwnerReply);
        return api;
    }();
    return loaded;
}

// One connection to a local X display, for one lookup.
class XDisplay {
public:
    explicit XDisplay(const std::string& name) : api_(xcb()) {
        if (!api_.loaded) return;
        int screenNumber = 0;
        // xcb_connect returns an object even when connecting fails, so the error has to be asked
        // for separately. That object must still be released, which the destructor does because
        // connection_ is already set.
        connection_ = api_.connect(name.c_str(), &screenNumber);
        if (api_.hasError(connection_) != 0) return;
        auto screens = api_.roots(api_.setup(connection_));
        // The screen number comes from the display name: for ":0.1" it is 1, and one step reaches
        // the second screen. If the server has fewer screens the object stays unusable.
        for (int i = 0; i < screenNumber && screens.rem > 0; ++i) api_.nextScreen(&screens);
        if (screens.rem <= 0) return;
        root_ = screens.data->root;
        screenNumber_ = screenNumber;
        usable_ = true;
    }
    ~XDisplay() {
        if (connection_ != nullptr) api_.disconnect(connection_);
    }
    XDisplay(const XDisplay&) = delete;
    XDisplay& operator=(const XDisplay&) = delete;

    // The window manager's and the compositor's _NET_WM_PID, where they set one.
    std::vector<Pid> managerPids() {
        std::vector<Pid> pids;
        if (!usable_) return pids;
        const xcb_atom_t check = atom("_NET_SUPPORTING_WM_CHECK");
        const xcb_atom_t wmPid = atom("_NET_WM_PID");
        // The atoms are looked up without being created, so a missing one means that nothing on
        // this server has used the property yet.
        if (check == XCB_ATOM_NONE || wmPid == XCB_ATOM_NONE) return pids;
        // The check window names itself too; a stale one left by a manager that ended does not.
        if (auto manager = cardinal(root_, check, XCB_ATOM_WINDOW);
            manager && cardinal(*manager, check, XCB_ATOM_WINDOW) == manager) {
            if (auto pid = cardinal(*manager, wmPid, XCB_ATOM_CARDINAL)) pids.push_back(static_cast<Pid>(*pid));
        }
        // A compositing manager owns a selection named after its screen, _NET_WM_CM_S0 for screen
        // 0. Asking for the owner finds it even when it is a separate program from the window
        // manager.
        const xcb_atom_t compositing = atom("_NET_WM_CM_S" + std::to_string(screenNumber_));
        if (compositing != XCB_ATOM_NONE) {
            auto* reply = api_.selectionOwnerReply(connection_, api_.selectionOwner(connection_, compositing), nullptr);
            if (reply != nullptr) {
                // The reply is heap memory that the caller must free, so the window id is copied
                // out first.
                const xcb_window_t owner = reply->owner;
                std::free(reply);
                if (owner != XCB_WINDOW_NONE) {
                    if (auto pid = cardinal(owner, wmPid, XCB_ATOM_CARDINAL)) pids.push_back(static_cast<Pid>(*pid));
                }
            }
        }
        return pids;
    }

private:
    xcb_atom_t atom(const std::string& name) {
        // The argument 1 asks for existing atoms only, which keeps a mere lookup from adding names
        // to the server.
        auto* reply = api_.internAtomReply(
            connection_, api_.internAtom(connection_, 1, static_cast<std::uint16_t>(name.size()), name.c_str()),
            nullptr);
        if (reply == nullptr) return XCB_ATOM_NONE;
        const xcb_atom_t found = reply->atom;
        std::free(reply);
        return found;
    }

    // A 32-bit property of one value and the given type, or none.
    std::optional<std::uint32_t> cardinal(xcb_window_t window, xcb_atom_t property, xcb_atom_t type) {
        auto* reply =
            api_.getPropertyReply(connection_, api_.getProperty(connection_, 0, window, property, type, 0, 1), nullptr);
        if (reply == nullptr) return std::nullopt;
        std::optional<std::uint32_t> value;
        // If the property has another type, the server reports that type and sends no value; the
        // checks turn this into none.
        if (reply->type == type && reply->format == 32 && api_.propertyLength(reply) >= 4) {
            // Copying the bytes avoids assuming anything about the alignment of the reply's data.
            std::memcpy(&value.emplace(), api_.propertyValue(reply), sizeof(std::uint32_t));
        }
        std::free(reply);
        return value;
    }

    const Xcb& api_;
    xcb_connection_t* connection_ = nullptr;
    xcb_window_t root_ = XCB_WINDOW_NONE;
    int screenNumber_ = 0;
    bool usable_ = false;
};

// Keeps pids in the order they were found, dropping repeats and values that are not positive.
void addOnce(std::vector<Pid>& pids, Pid pid) {
    if (pid > 0 && std::find(pids.begin(), pids.end(), pid) == pids.end()) pids.push_back(pid);
}

} // namespace

LinuxDesktopSession::LinuxDesktopSession(std::shared_ptr<Environment> environment, std::filesystem::path procRoot)
    : environment_(std::move(environment)), procRoot_(std::move(procRoot)) {}

// The kernel's socket table gives inodes but no pids. The listening sockets at this path are
// therefore collected first, and then the descriptors of the processes are searched for links to
// those inodes.
std::vector<Pid> LinuxDesktopSession::listeningSocketHolders(const std::string& path) const {
    // Num RefCount Protocol Flags Type St Inode Path; a listening socket has the accepting flag.
    constexpr unsigned long kAccepting = 0x10000;
    std::vector<std::string> links;
    std::ifstream table(procRoot_ / "net" / "unix");
    std::string line;
    // The first line holds the column titles.
    std::getline(table, line);
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string number, references, protocol, flags, type, state, inode, name;
        // Unnamed sockets have no path column, so reading the eighth field fails and they are
        // skipped.
        if (!(fields >> number >> references >> protocol >> flags >> type >> state >> inode >> name)) continue;
        unsigned long bits = 0;
        std::from_chars(flags.data(), flags.data() + flags.size(), bits, 16);
        // Connections a server has accepted carry its path as well; the flag separates them from
        // the listening socket. Flags of "00010000" pass, "00000000" do not.
        if (name != path || (bits & kAccepting) == 0) continue;
        links.push_back("socket:[" + inode + "]");
    }
    std::vector<Pid> holders;
    // With nothing to match, the walk over all processes is spared.
    if (links.empty()) return holders;
    std::error_code error;
    for (const auto& process : std::filesystem::directory_iterator(procRoot_, error)) {
        const std::string name = process.path().filename().string();
        Pid pid = 0;
        const auto [end, failed] = std::from_chars(name.data(), name.data() + name.size(), pid);
        // The whole name must be a number, which leaves out entries such as "self" and "net".
        if (failed != std::errc() || end != name.data() + name.size() || pid <= 0) continue;
        std::error_code unreadable; // another user's descriptors, or a process that ended meanwhile
        for (const auto& fd : std::filesystem::directory_iterator(process.path() / "fd", unreadable)) {
            std::error_code gone;
            const auto target = std::filesystem::read_symlink(fd.path(), gone).string();
            if (!gone && std::find(links.begin(), links.end(), target) != links.end()) {
                addOnce(holders, pid);
                break;
            }
        }
    }
    return holders;
}

// Connects only to learn the pid the kernel recorded when the server began listening. That may be
// a launcher that passed the socket on, which is why desktopProcesses also looks for holders.
std::optional<Pid> LinuxDesktopSession::socketPeer(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // A leading @ denotes an abstract socket, the notation the kernel's table uses; in the address
    // itself a zero byte takes its place.
    const bool abstract = !path.empty() && path.front() == '@';
    // The strict limit leaves room for the terminating zero of a file path.
    if (path.empty() || path.size() >= sizeof address.sun_path) return std::nullopt;
    std::memcpy(address.sun_path, path.data(), path.size());
    if (abstract) address.sun_path[0] = '\0';
    // An abstract name is delimited by length alone, so a trailing zero would become part of it.
    // /tmp/.X11-unix/X0 has 17 characters: the file form takes 2 + 17 + 1 = 20 bytes and the
    // abstract form, with its marker, 2 + 18 = 20.
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + (abstract ? 0 : 1));
    // Non-blocking: a server whose queue is full still has its credentials read, and nothing waits on it.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return std::nullopt;
    std::optional<Pid> peer;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0 || errno == EAGAIN) {
        ucred credentials{};
        socklen_t size = sizeof credentials;
        // 0 when the server runs in a process namespace we cannot see into.
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0 && credentials.pid > 0) {
            peer = credentials.pid;
        }
    }
    ::close(fd);
    return peer;
}

// Maps ":0.0", "unix:0" and "unix/:0" to /tmp/.X11-unix/X0, dropping the screen number.
// "localhost:10.0" gives none because it names a host.
std::optional<std::string> LinuxDesktopSession::xSocketPath(const std::string& display) {
    const auto colon = display.rfind(':');
    if (colon == std::string::npos) return std::nullopt;
    std::string host = display.substr(0, colon);
    if (host.rfind("unix/", 0) == 0) host.erase(0, 5);
    if (!host.empty() && host != "unix") return std::nullopt; // over the network: its processes are not ours to see
    const std::string rest = display.substr(colon + 1);
    const std::string number = rest.substr(0, rest.find('.'));
    unsigned value = 0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (number.empty() || error != std::errc() || end != number.data() + number.size()) return std::nullopt;
    return "/tmp/.X11-unix/X" + number;
}

std::vector<Pid> LinuxDesktopSession::desktopProcesses() {
    std::vector<Pid> pids;
    if (auto wayland = environment_->variable("WAYLAND_DISPLAY"); wayland && !wayland->empty()) {
        std::string path = *wayland;
        if (path.front() != '/') {
            const auto runtime = environment_->variable("XDG_RUNTIME_DIR");
            // "wayland-0" under /run/user/1000 becomes /run/user/1000/wayland-0. Without a runtime
            // folder the path is empty, and both lookups below are passed over.
            path = runtime && !runtime->empty() ? *runtime + "/" + path : std::string();
        }
        if (auto peer = socketPeer(path)) addOnce(pids, *peer);
        if (!path.empty()) {
            for (Pid holder : listeningSocketHolders(path)) addOnce(pids, holder);
        }
    }
    if (auto display = environment_->variable("DISPLAY"); display && !display->empty()) {
        if (auto socket = xSocketPath(*display)) {
            // Servers listen on the file and on the abstract name alike; either may be missing.
            auto peer = socketPeer(*socket);
            if (!peer) peer = socketPeer("@" + *socket);
            // Without a local peer, neither the process scan nor the X connection is attempted.
            if (peer) {
                addOnce(pids, *peer);
                // The file and the abstract name are separate sockets with separate inodes, so
                // both are searched whichever one answered.
                for (const auto& name : {*socket, "@" + *socket}) {
                    for (Pid holder : listeningSocketHolders(name)) addOnce(pids, holder);
                }
                // The pids are returned by value, so the loop does not depend on the temporary
                // connection.
                for (Pid manager : XDisplay(*display).managerPids()) addOnce(pids, manager);
            }
        }
    }
    return pids;
}

} // namespace corvane
