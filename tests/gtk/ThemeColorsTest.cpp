// The system colours follow the GTK theme, light and dark.
#include "UI/Gtk/GtkStyle.h"
#include "gtk/GtkTest.h"

namespace corvane::ui::gtk {
namespace {

// Weights sum to 1, so black gives 0, white gives 1 and a grey of 0.5 gives 0.5; alpha is ignored.
double luminance(const GdkRGBA& c) { return 0.2126 * c.red + 0.7152 * c.green + 0.0722 * c.blue; }

class ThemeColorsTest : public testing::GtkTest {
protected:
    void SetUp() override {
        testing::GtkTest::SetUp();
        if (IsSkipped()) return;
        window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        // Borrowed from the window, which is never shown; no reference is taken, so it must not be
        // used after the window is destroyed.
        style = gtk_widget_get_style_context(window);
    }
    void TearDown() override {
        // The preference sits on the process-wide default settings and would otherwise carry over
        // into later tests.
        setDark(false);
        // Still null when SetUp skipped.
        if (window) gtk_widget_destroy(window);
    }
    static void setDark(bool dark) {
        g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", dark, nullptr);
        testing::drainMainLoop();
    }
    GdkRGBA lookup(const char* name) {
        GdkRGBA rgba{};
        // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function
        // returning a value; an unknown name fails the test and yields transparent black.
        EXPECT_TRUE(gtk_style_context_lookup_color(style, name, &rgba)) << name;
        return rgba;
    }

    GtkWidget* window = nullptr;
    GtkStyleContext* style = nullptr;
};

TEST_F(ThemeColorsTest, SystemColoursAreTheThemesOwn) {
    for (NamedColor name : {NamedColor::primary, NamedColor::secondary, NamedColor::windowBackground,
                            NamedColor::controlBackground, NamedColor::accent}) {
        const GdkRGBA expected = lookup(themeColorName(name));
        const GdkRGBA resolved = resolveColor(style, color(name));
        EXPECT_TRUE(gdk_rgba_equal(&expected, &resolved)) << themeColorName(name) << ": " << cssColor(resolved);
    }
    // The requested opacity multiplies the theme's own alpha: 1.0 becomes 0.5, and 0.8 would
    // become 0.4.
    const GdkRGBA half = resolveColor(style, color(NamedColor::controlBackground, 0.5));
    EXPECT_DOUBLE_EQ(half.alpha, lookup("theme_base_color").alpha * 0.5);
}

TEST_F(ThemeColorsTest, ADarkThemeGivesLightTextOnDarkBackgroundsAndAReadableAccent) {
    setDark(true);
    EXPECT_GT(luminance(resolveColor(style, color(NamedColor::primary))), 0.6);
    EXPECT_LT(luminance(resolveColor(style, color(NamedColor::windowBackground))), 0.3);
    EXPECT_LT(luminance(resolveColor(style, color(NamedColor::controlBackground))), 0.3);
    const GdkRGBA themeAccent = lookup("theme_selected_bg_color");
    const GdkRGBA accent = resolveColor(style, color(NamedColor::accent));
    // Equality covers a theme accent that is already light enough; one at 0.2 must come back above
    // 0.3.
    EXPECT_GE(luminance(accent), luminance(themeAccent));
    EXPECT_GT(luminance(accent), 0.3);
}

} // namespace
} // namespace corvane::ui::gtk
