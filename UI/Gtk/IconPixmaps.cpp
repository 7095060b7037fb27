/*
 * Renders themed icons to raw ARGB pixels and feeds them to a wrapped status item. A name set on
 * the wrapper is looked up in the default icon theme at each tray size, loaded as a pixbuf,
 * converted byte by byte and handed to the inner item, followed by the name itself. Symbolic icons
 * are coloured by a guess at the panel's brightness, taken from the GTK theme's name.
 */
#include "UI/Gtk/IconPixmaps.h"

#include "UI/Gtk/GtkIcons.h"

#include <utility>

namespace corvane::ui::gtk {

namespace {

// GdkPixbuf rows (RGB or RGBA, not premultiplied) to ARGB32 in network byte order.
IconPixmap fromPixbuf(GdkPixbuf* pixbuf) {
    IconPixmap pixmap;
    pixmap.width = gdk_pixbuf_get_width(pixbuf);
    pixmap.height = gdk_pixbuf_get_height(pixbuf);
    const int channels = gdk_pixbuf_get_n_channels(pixbuf);
    const bool alpha = gdk_pixbuf_get_has_alpha(pixbuf);
    // Rows can be padded, so each one is found by the stride rather than by width times channels.
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
    pixmap.argb.reserve(static_cast<size_t>(pixmap.width) * static_cast<size_t>(pixmap.height) * 4);
    for (int row = 0; row < pixmap.height; ++row) {
        const guchar* p = pixels + static_cast<ptrdiff_t>(row) * stride;
        for (int column = 0; column < pixmap.width; ++column, p += channels) {
            // Alpha moves from last to first: RGBA ff 78 00 80 becomes 80 ff 78 00. Without an
            // alpha channel the pixel is written as opaque.
            pixmap.argb.push_back(alpha ? p[3] : 0xff);
            pixmap.argb.push_back(p[0]);
            pixmap.argb.push_back(p[1]);
            pixmap.argb.push_back(p[2]);
        }
    }
    return pixmap;
}

// Owns the wrapped item and forwards each call to it; only setting a name does extra work.
class PixmapStatusItem final : public StatusItem {
public:
    explicit PixmapStatusItem(std::unique_ptr<StatusItem> inner) : inner_(std::move(inner)) {}

    void setIconName(const std::string& iconName) override {
        // Lookup and rendering run only when the name differs from the last one; the name itself
        // is forwarded every time.
        if (iconName != iconName_) {
            iconName_ = iconName;
            GtkIconTheme* theme = gtk_icon_theme_get_default();
            addCorvaneIconPath(theme);
            inner_->setIconPixmaps(iconPixmaps(theme, iconName, trayForeground()));
        }
        inner_->setIconName(iconName);
    }
    void setTitle(const std::string& title) override { inner_->setTitle(title); }
    void setTooltip(const std::string& tooltip) override { inner_->setTooltip(tooltip); }
    void setIconPixmaps(std::vector<IconPixmap> pixmaps) override { inner_->setIconPixmaps(std::move(pixmaps)); }
    void setActivationHandler(ActivationHandler handler) override { inner_->setActivationHandler(std::move(handler)); }

private:
    std::unique_ptr<StatusItem> inner_;
    std::string iconName_;
};

} // namespace

std::vector<IconPixmap> iconPixmaps(GtkIconTheme* theme, const std::string& iconName, const GdkRGBA& foreground) {
    std::vector<IconPixmap> pixmaps;
    if (!theme || iconName.empty()) return pixmaps;
    for (int size : kTrayIconSizes) {
        // Forcing the size scales the icon to exactly the size asked for, where the theme might
        // otherwise give its nearest one.
        GtkIconInfo* info = gtk_icon_theme_lookup_icon(theme, iconName.c_str(), size, GTK_ICON_LOOKUP_FORCE_SIZE);
        // A size that is not found or fails to load is left out, so the result can hold fewer
        // entries than there are sizes.
        if (!info) continue;
        GError* error = nullptr;
        GdkPixbuf* pixbuf =
            gtk_icon_info_is_symbolic(info)
                ? gtk_icon_info_load_symbolic(info, &foreground, nullptr, nullptr, nullptr, nullptr, &error)
                : gtk_icon_info_load_icon(info, &error);
        if (pixbuf) {
            pixmaps.push_back(fromPixbuf(pixbuf));
            g_object_unref(pixbuf);
        }
        if (error) g_error_free(error);
        g_object_unref(info);
    }
    return pixmaps;
}

GdkRGBA trayForeground() {
    GdkRGBA light{0.93, 0.93, 0.93, 1.0};
    GdkRGBA dark{0.13, 0.13, 0.13, 1.0};
    GtkSettings* settings = gtk_settings_get_default();
    if (!settings) return light;
    gchar* themeName = nullptr;
    g_object_get(settings, "gtk-theme-name", &themeName, nullptr);
    // The themes whose panels are light by design; every other panel gets the light icon.
    const std::string name = themeName ? themeName : "";
    g_free(themeName);
    // HighContrast must match exactly, so HighContrastInverse still gets the light icon.
    const bool lightPanels =
        name == "HighContrast" || name.find("-light") != std::string::npos || name.find("Light") != std::string::npos;
    return lightPanels ? dark : light;
}

std::unique_ptr<StatusItem> withIconPixmaps(std::unique_ptr<StatusItem> item) {
    return std::make_unique<PixmapStatusItem>(std::move(item));
}

} // namespace corvane::ui::gtk
