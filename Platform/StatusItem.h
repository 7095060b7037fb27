#pragma once
// What the menu bar controller needs of a status item: an icon, a short title, a tooltip, and
// a call when the user activates it (with the screen position the click carried).

#include <functional>
#include <iosfwd>
#include <memory>
#include <string>

typedef struct _GDBusConnection GDBusConnection;

namespace corvane {

class StatusItem {
public:
    using ActivationHandler = std::function<void(int x, int y)>;

    virtual ~StatusItem() = default;

    // A themed icon name (freedesktop naming).
    virtual void setIconName(const std::string& iconName) = 0;
    // The text drawn beside the icon.
    virtual void setTitle(const std::string& title) = 0;
    virtual void setTooltip(const std::string& tooltip) = 0;
    // Called on the main thread for a left or right click alike.
    virtual void setActivationHandler(ActivationHandler handler) = 0;
};

// This system's status item on the session bus `connection`, finding its own icons under
// `iconThemePath`; one-line notices (no tray found, refused) go to `log`.
std::unique_ptr<StatusItem> makeSystemStatusItem(GDBusConnection* connection, std::string iconThemePath,
                                                 std::ostream& log);

} // namespace corvane
