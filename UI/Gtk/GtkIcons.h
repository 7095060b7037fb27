#pragma once
// Where our own icons live: the installed hicolor theme after `cmake --install`, else the source tree.

#include <gtk/gtk.h>

#include <string>

namespace corvane::ui::gtk {

// The icon folder (holding hicolor/…) that has our icons: installed first, else the source tree's.
std::string corvaneIconDirectory();
// Adds that folder to the theme's search path once.
void addCorvaneIconPath(GtkIconTheme* theme);

} // namespace corvane::ui::gtk
