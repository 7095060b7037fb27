#pragma once
// What the agent needs of the desktop's notifications: show one, a summary and a body.

#include <iosfwd>
#include <memory>
#include <string>

namespace corvane {

class DesktopNotifications {
public:
    virtual ~DesktopNotifications() = default;
    // Hands the notification to the desktop's notification service; never blocks the caller.
    virtual void show(const std::string& summary, const std::string& body) = 0;
};

// This system's notification service on the session bus; a failure to reach it is said once on `log`.
std::unique_ptr<DesktopNotifications> makeSystemDesktopNotifications(std::ostream& log);

} // namespace corvane
