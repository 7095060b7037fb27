#pragma once
// What the menu bar controller needs of a status item: an icon, a short title, a tooltip, and
// a call when the user activates it (with the screen position the click carried, if any).

#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace corvane {

// One size of the icon as ARGB32 pixels in network byte order (A, R, G, B per pixel), row by row.
struct IconPixmap {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> argb;
    bool operator==(const IconPixmap&) const = default;
};

struct ScreenPosition {
    int x = 0;
    int y = 0;
    bool operator==(const ScreenPosition&) const = default;
};

class StatusItem {
public:
    // None when the host sent no position.
    using ActivationHandler = std::function<void(std::optional<ScreenPosition> at)>;

    virtual ~StatusItem() = default;

    // A themed icon name (freedesktop naming).
    virtual void setIconName(const std::string& iconName) = 0;
    // The text drawn beside the icon.
    virtual void setTitle(const std::string& title) = 0;
    virtual void setTooltip(const std::string& tooltip) = 0;
    // The icon drawn, for hosts that cannot look the themed name up; set with the name it shows.
    // By value: an override keeps them. NOLINTNEXTLINE(performance-unnecessary-value-param)
    virtual void setIconPixmaps(std::vector<IconPixmap> pixmaps) { (void)pixmaps; }
    // Called on the main thread for a left or right click alike.
    virtual void setActivationHandler(ActivationHandler handler) = 0;
};

// This system's status item, finding its own icons under `iconThemePath`; one-line notices (no tray
// found, refused) go to `log`. Null, saying why in `log`, when the desktop offers no place for one.
std::unique_ptr<StatusItem> makeSystemStatusItem(std::string iconThemePath, std::ostream& log);

} // namespace corvane
