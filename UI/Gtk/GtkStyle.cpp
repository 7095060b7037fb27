#include "UI/Gtk/GtkStyle.h"

#include <algorithm>
#include <cmath>

namespace corvane::ui::gtk {

namespace {

int pangoWeight(FontWeight weight) {
    switch (weight) {
    case FontWeight::regular: return PANGO_WEIGHT_NORMAL;
    case FontWeight::medium: return PANGO_WEIGHT_MEDIUM;
    case FontWeight::semibold: return PANGO_WEIGHT_SEMIBOLD;
    case FontWeight::bold: return PANGO_WEIGHT_BOLD;
    }
    return PANGO_WEIGHT_NORMAL;
}

struct StyleRow {
    TextStyleKind style;
    double size;
    FontWeight weight;
};

// The named styles' own sizes; an explicit weight above regular wins over the style's.
constexpr StyleRow kStyles[] = {
    {TextStyleKind::headline, 13, FontWeight::semibold},
    {TextStyleKind::subheadline, 11, FontWeight::regular},
    {TextStyleKind::caption, 10, FontWeight::regular},
    {TextStyleKind::caption2, 9, FontWeight::regular},
};

struct DesignRow {
    FontDesign design;
    const char* family;
};

// Rounded faces are rarely installed; Pango falls through the list to the theme's sans.
constexpr DesignRow kDesigns[] = {
    {FontDesign::standard, ""},
    {FontDesign::rounded, "Nunito, Comfortaa, Quicksand, M PLUS Rounded 1c, sans-serif"},
    {FontDesign::monospaced, "monospace"},
};

struct FixedRow {
    NamedColor name;
    double r, g, b, a;
};

constexpr FixedRow kFixed[] = {
    {NamedColor::clear, 0, 0, 0, 0},
    {NamedColor::white, 1, 1, 1, 1},
    {NamedColor::green, 0x2e / 255.0, 0xc2 / 255.0, 0x7e / 255.0, 1},
    {NamedColor::orange, 0xff / 255.0, 0x78 / 255.0, 0x00 / 255.0, 1},
    {NamedColor::purple, 0x91 / 255.0, 0x41 / 255.0, 0xac / 255.0, 1},
    {NamedColor::pink, 0xe6 / 255.0, 0x61 / 255.0, 0x97 / 255.0, 1},
    {NamedColor::blue, 0x35 / 255.0, 0x84 / 255.0, 0xe4 / 255.0, 1},
    {NamedColor::teal, 0x21 / 255.0, 0x90 / 255.0, 0xa4 / 255.0, 1},
    {NamedColor::red, 0xe0 / 255.0, 0x1b / 255.0, 0x24 / 255.0, 1},
    {NamedColor::yellow, 0xe5 / 255.0, 0xa5 / 255.0, 0x0a / 255.0, 1},
    {NamedColor::grey, 0x9a / 255.0, 0x99 / 255.0, 0x96 / 255.0, 1},
};

struct ThemeRow {
    NamedColor name;
    const char* lookup;   // the theme's colour
    const char* fallback; // tried when the theme lacks the first
    double alpha;         // applied to the fallback only
    GdkRGBA lastResort;
};

// Secondary labels: the theme's insensitive text colour, else the text colour at 55 %.
const ThemeRow kTheme[] = {
    {NamedColor::primary, "theme_fg_color", "fg_color", 1, {0.18, 0.20, 0.21, 1}},
    {NamedColor::secondary, "insensitive_fg_color", "theme_fg_color", 0.55, {0.18, 0.20, 0.21, 0.55}},
    {NamedColor::accent, "theme_selected_bg_color", "selected_bg_color", 1, {0.21, 0.52, 0.89, 1}},
    {NamedColor::windowBackground, "theme_bg_color", "bg_color", 1, {0.96, 0.96, 0.96, 1}},
    {NamedColor::controlBackground, "theme_base_color", "base_color", 1, {1, 1, 1, 1}},
};

double luminance(const GdkRGBA& c) { return 0.2126 * c.red + 0.7152 * c.green + 0.0722 * c.blue; }

// Dark themes pick a deep selection colour made for white text on it; as text or a tint on a
// dark window it needs lifting to stay readable.
GdkRGBA readableAccent(GtkStyleContext* context, GdkRGBA accent) {
    GdkRGBA background;
    if (!context || !gtk_style_context_lookup_color(context, "theme_bg_color", &background)) return accent;
    if (luminance(background) >= 0.4 || luminance(accent) >= 0.35) return accent;
    constexpr double lift = 0.35;
    accent.red += (1 - accent.red) * lift;
    accent.green += (1 - accent.green) * lift;
    accent.blue += (1 - accent.blue) * lift;
    return accent;
}

} // namespace

FontFace fontFace(const Font& font) {
    FontFace face;
    face.pixelSize = font.size > 0 ? font.size : 13;
    FontWeight weight = font.weight;
    for (const auto& row : kStyles) {
        if (row.style != font.style) continue;
        face.pixelSize = row.size;
        if (weight == FontWeight::regular) weight = row.weight;
    }
    face.weight = pangoWeight(weight);
    for (const auto& row : kDesigns) {
        if (row.design == font.design) face.family = row.family;
    }
    return face;
}

PangoAttrList* fontAttributes(const Font& font) {
    const FontFace face = fontFace(font);
    PangoAttrList* list = pango_attr_list_new();
    pango_attr_list_insert(list,
                           pango_attr_size_new_absolute(static_cast<int>(std::lround(face.pixelSize * PANGO_SCALE))));
    pango_attr_list_insert(list, pango_attr_weight_new(static_cast<PangoWeight>(face.weight)));
    if (!face.family.empty()) pango_attr_list_insert(list, pango_attr_family_new(face.family.c_str()));
    // Figures keep their width as values change, so columns of numbers do not jitter.
    pango_attr_list_insert(list, pango_attr_font_features_new("tnum"));
    return list;
}

int iconPixelSize(const Font& font) { return static_cast<int>(std::lround(fontFace(font).pixelSize * 1.15)); }

bool fixedColor(NamedColor name, GdkRGBA& out) {
    for (const auto& row : kFixed) {
        if (row.name == name) {
            out = GdkRGBA{row.r, row.g, row.b, row.a};
            return true;
        }
    }
    return false;
}

const char* themeColorName(NamedColor name) {
    for (const auto& row : kTheme) {
        if (row.name == name) return row.lookup;
    }
    return "";
}

GdkRGBA resolveColor(GtkStyleContext* context, const Color& color) {
    GdkRGBA rgba{0, 0, 0, 1};
    if (!fixedColor(color.name, rgba)) {
        for (const auto& row : kTheme) {
            if (row.name != color.name) continue;
            if (context && gtk_style_context_lookup_color(context, row.lookup, &rgba)) break;
            if (context && gtk_style_context_lookup_color(context, row.fallback, &rgba)) {
                rgba.alpha *= row.alpha;
                break;
            }
            rgba = row.lastResort;
        }
        if (color.name == NamedColor::accent) rgba = readableAccent(context, rgba);
    }
    rgba.alpha *= std::clamp(color.opacity, 0.0, 1.0);
    return rgba;
}

std::string cssColor(const GdkRGBA& rgba) {
    gchar* text = gdk_rgba_to_string(&rgba);
    std::string out = text;
    g_free(text);
    return out;
}

namespace {

double channelLuminance(double value) {
    return value <= 0.04045 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
}

// The value CSS will carry: whole steps of 1/255.
double quantized(double value) { return std::round(std::clamp(value, 0.0, 1.0) * 255) / 255; }

GdkRGBA mixedTowards(const GdkRGBA& from, double target, double amount) {
    auto mix = [&](double value) { return quantized(value + (target - value) * amount); };
    return {mix(from.red), mix(from.green), mix(from.blue), 1};
}

} // namespace

double relativeLuminance(const GdkRGBA& c) {
    return 0.2126 * channelLuminance(c.red) + 0.7152 * channelLuminance(c.green) + 0.0722 * channelLuminance(c.blue);
}

double contrastRatio(const GdkRGBA& a, const GdkRGBA& b) {
    const double la = relativeLuminance(a), lb = relativeLuminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

GdkRGBA composite(const GdkRGBA& over, const GdkRGBA& under) {
    const double a = std::clamp(over.alpha, 0.0, 1.0);
    auto mix = [a](double top, double bottom) { return top * a + bottom * (1 - a); };
    return {mix(over.red, under.red), mix(over.green, under.green), mix(over.blue, under.blue), 1};
}

GdkRGBA withContrast(const GdkRGBA& foreground, const GdkRGBA& background, double minimum) {
    const GdkRGBA drawn = composite(foreground, background);
    if (contrastRatio(drawn, background) >= minimum) return foreground;
    // Away from the background: darker on a light one, lighter on a dark one; the other way only
    // where that way cannot reach the minimum and this one can.
    const bool darker = relativeLuminance(drawn) <= relativeLuminance(background);
    double target = darker ? 0 : 1;
    if (contrastRatio(mixedTowards(drawn, target, 1), background) < minimum &&
        contrastRatio(mixedTowards(drawn, 1 - target, 1), background) >= minimum)
        target = 1 - target;
    // The least change that reaches it, on the 1/255 steps the colour is written in.
    double low = 0, high = 1;
    for (int i = 0; i < 20; ++i) {
        const double middle = (low + high) / 2;
        (contrastRatio(mixedTowards(drawn, target, middle), background) >= minimum ? high : low) = middle;
    }
    return mixedTowards(drawn, target, high);
}

} // namespace corvane::ui::gtk
