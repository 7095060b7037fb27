#pragma once
// A cgroup of its own for a process of ours, so that a kill of our cgroup (cgroup.kill, `systemctl kill` of our
// unit, the out-of-memory killer taking the group) spares it.

#include <string>
#include <sys/types.h>

namespace corvane {

enum class CgroupMoveOutcome { moved, unneeded, impossible };

struct CgroupMove {
    CgroupMoveOutcome outcome = CgroupMoveOutcome::impossible;
    // When moved: the scope's unit name, or the cgroup folder made for it.
    std::string where;
    // The folder is ours to remove once the process has ended (a scope is collected by its manager).
    bool madeFolder = false;
    // When impossible: why, in words.
    std::string why;
};

// Where to look. An empty session bus address means none.
struct CgroupSources {
    std::string sessionBus;
    std::string procRoot = "/proc";
};

// The session bus the user's service manager would be on: $DBUS_SESSION_BUS_ADDRESS, else the socket
// $XDG_RUNTIME_DIR/bus where one is there (never an autolaunched bus).
CgroupSources systemCgroupSources();

// Moves pid, a process of ours in our cgroup, out of it: into a transient scope of the user's service manager when
// that manager is on the session bus, otherwise into a new cgroup v2 folder beside ours, "corvane-guard-<pid>",
// where we may make one and move a process between the two (root, or a subtree delegated to us). Unneeded in the
// root of the v2 hierarchy with no service manager on the bus: nothing kills the root cgroup as a group.
CgroupMove moveToCgroupOfItsOwn(pid_t pid, const CgroupSources& sources);

// Removes the folder a move made, once the process moved there has ended; nothing else.
void removeOwnCgroup(const CgroupMove& move);

} // namespace corvane
