#pragma once
// What a QEMU process's command line says about its QMP sockets.

#include <string>
#include <string_view>
#include <vector>

namespace corvane {

// The arguments of /proc/PID/cmdline (each ends in a zero byte).
std::vector<std::string> splitCommandLine(std::string_view raw);

// The unix-socket paths of the machine's own QMP monitors, as written (a relative one is relative to the
// process's working folder), in command-line order: `-qmp unix:PATH,…` (also -qmp-pretty), and
// `-chardev socket,id=ID,path=PATH,…` used by a `-mon chardev=ID,mode=control`. Sockets passed as
// descriptors, abstract ones and libvirt's own monitor have no path here.
std::vector<std::string> qmpSocketPaths(const std::vector<std::string>& arguments);

} // namespace corvane
