// The symbol table: every symbol the views and the status item use has an icon, and every icon
// in the table resolves in the theme (with our own folder on its path) and loads.
#include "UI/Gtk/GtkIcons.h"
#include "UI/Toolkit/SymbolIcons.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace corvane::ui {
namespace {

// The names the views and the status item ask for.
const char* const kUsedSymbols[] = {
    "bolt.shield.fill", "thermometer.high", "battery.0", "battery.25", "memorychip.fill", "leaf.fill",
    "cable.connector.horizontal", "bolt.fill", "powerplug.fill", "gauge.with.needle.fill", "cpu", "memorychip",
    "shippingbox", "bolt.batteryblock.fill", "moon.zzz", "display", "checkmark.circle.fill", "circle", "power",
    "menubar.rectangle", "internaldrive", "battery.75", "moon.zzz.fill", "antenna.radiowaves.left.and.right",
    "sun.max.fill", "shippingbox.fill", "gamecontroller.fill", "brain.head.profile", "bolt.horizontal.fill",
    "arrow.down.circle.fill", "arrow.up.circle.fill", "leaf", "slider.horizontal.3", "play.fill", "pause.fill",
    "internaldrive.fill", "exclamationmark.triangle.fill", "arrow.down.forward.and.arrow.up.backward",
    "thermometer.medium", "exclamationmark.octagon.fill", "lightbulb.fill",
};

bool endsWith(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

TEST(SymbolIconsTest, EveryUsedSymbolHasASymbolicIcon) {
    for (const char* symbol : kUsedSymbols) {
        const std::string icon = iconNameForSymbol(symbol);
        EXPECT_TRUE(endsWith(icon, "-symbolic")) << symbol << " -> '" << icon << "'";
    }
}

TEST(SymbolIconsTest, UnknownSymbolsHaveNoIconAndTheTableHoldsEachSymbolOnce) {
    EXPECT_EQ(iconNameForSymbol("no.such.symbol"), "");
    EXPECT_EQ(iconNameForSymbol(""), "");
    std::set<std::string_view> seen;
    for (const auto& row : symbolIconTable()) EXPECT_TRUE(seen.insert(row.symbol).second) << row.symbol;
    EXPECT_EQ(seen.size(), std::size(kUsedSymbols));
}

// A theme object needs no display in GTK 3, so this runs with the rest of the suite.
TEST(SymbolIconsTest, EveryIconInTheTableResolvesAndLoads) {
    GtkIconTheme* theme = gtk_icon_theme_new();
    gtk::addCorvaneIconPath(theme);
    const std::string ourFolder = gtk::corvaneIconDirectory();
    for (const auto& row : symbolIconTable()) {
        const std::string name(row.iconName);
        GtkIconInfo* info = gtk_icon_theme_lookup_icon(theme, name.c_str(), 16, GtkIconLookupFlags(0));
        ASSERT_NE(info, nullptr) << row.symbol << " -> " << name << " resolves to no icon";
        const std::string file = gtk_icon_info_get_filename(info) ? gtk_icon_info_get_filename(info) : "";
        if (name.rfind("corvane-", 0) == 0) {
            EXPECT_EQ(file.rfind(ourFolder, 0), 0u) << name << " at " << file;
        }
        GError* error = nullptr;
        GdkPixbuf* pixbuf = gtk_icon_info_load_icon(info, &error);
        EXPECT_NE(pixbuf, nullptr) << name << ": " << (error ? error->message : "");
        if (pixbuf) g_object_unref(pixbuf);
        if (error) g_error_free(error);
        g_object_unref(info);
    }
    g_object_unref(theme);
}

} // namespace
} // namespace corvane::ui
