#pragma once
// The status item's icon as pixels, for tray hosts that read no icon theme (waybar among them).

#include "Platform/StatusItem.h"

#include <gtk/gtk.h>

#include <memory>
#include <string>
#include <vector>

namespace corvane::ui::gtk {

// The sizes trays draw at.
inline constexpr int kTrayIconSizes[] = {16, 22, 24, 32, 48};

// `iconName` from `theme` at each tray size; a symbolic icon is drawn in `foreground`. Empty where the
// theme has no such icon.
std::vector<IconPixmap> iconPixmaps(GtkIconTheme* theme, const std::string& iconName, const GdkRGBA& foreground);

// The colour symbolic icons take in the tray. Panels that show tray items are dark on most desktops,
// even under a light application theme, so the icon is light unless the theme is a light-panel one.
GdkRGBA trayForeground();

// A status item that sends the pixels of each icon it is given alongside the name.
std::unique_ptr<StatusItem> withIconPixmaps(std::unique_ptr<StatusItem> item);

} // namespace corvane::ui::gtk
