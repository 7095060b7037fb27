/*
 * Picks the folder holding the program's own icons, by looking for one known icon in the installed
 * theme, and appends it to a GTK icon theme's search path unless it is listed there already.
 */
#include "UI/Gtk/GtkIcons.h"

#include <filesystem>

namespace corvane::ui::gtk {

std::string corvaneIconDirectory() {
    const std::filesystem::path marker = "hicolor/scalable/status/corvane-bolt-shield-symbolic.svg";
    // With an error code, a failed lookup counts as not installed instead of throwing.
    std::error_code error;
    if (std::filesystem::exists(std::filesystem::path(CORVANE_INSTALLED_ICON_DIR) / marker, error))
        return CORVANE_INSTALLED_ICON_DIR;
    return CORVANE_SOURCE_ICON_DIR;
}

void addCorvaneIconPath(GtkIconTheme* theme) {
    if (!theme) return;
    const std::string directory = corvaneIconDirectory();
    gchar** paths = nullptr;
    gint count = 0;
    gtk_icon_theme_get_search_path(theme, &paths, &count);
    bool present = false;
    for (gint i = 0; i < count; ++i) present = present || directory == paths[i];
    g_strfreev(paths);
    if (!present) gtk_icon_theme_append_search_path(theme, directory.c_str());
}

} // namespace corvane::ui::gtk
