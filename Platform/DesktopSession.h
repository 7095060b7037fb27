#pragma once
// The processes that draw the user's desktop: the display server and the window manager or compositor,
// as the display connections this process was given name them.

#include "Models/CorvaneTypes.h"

#include <vector>

namespace corvane {

class DesktopSession {
public:
    virtual ~DesktopSession() = default;
    // Each once, in no set order; empty where no display is reachable or its processes cannot be told.
    virtual std::vector<Pid> desktopProcesses() = 0;
};

} // namespace corvane
