#pragma once
// The looks tables: text styles to Pango fonts, named colours to RGBA, and the theme colours
// (accent, label colours, backgrounds) looked up in the GTK theme so a dark theme looks right.

#include "UI/Toolkit/ViewNode.h"

#include <gtk/gtk.h>

#include <string>

namespace corvane::ui::gtk {

struct FontFace {
    double pixelSize = 13; // sizes are in points, drawn as logical pixels
    int weight = PANGO_WEIGHT_NORMAL;
    std::string family; // empty: the theme's font
};

// One row per text style; `system` takes the node's own size.
FontFace fontFace(const Font& font);
// Attributes for a label in `font`: size, weight, family, tabular digits. The caller owns the list.
PangoAttrList* fontAttributes(const Font& font);
// The pixel size of an icon drawn beside text of `font`.
int iconPixelSize(const Font& font);

// Fixed colours (green, orange, …, white, clear): their RGBA; false for theme colours.
bool fixedColor(NamedColor name, GdkRGBA& out);
// Theme colours: the style-context names tried in turn; empty for fixed colours.
const char* themeColorName(NamedColor name);
// Any colour with its opacity applied, theme colours looked up in `context` (the accent lifted
// where a dark theme would make it unreadable as text).
GdkRGBA resolveColor(GtkStyleContext* context, const Color& color);
// The CSS form of a resolved colour.
std::string cssColor(const GdkRGBA& rgba);

// Relative luminance (0 black, 1 white) and the contrast ratio of two opaque colours (1 to 21).
double relativeLuminance(const GdkRGBA& color);
double contrastRatio(const GdkRGBA& a, const GdkRGBA& b);
// `over` drawn on the opaque `under`: the opaque colour seen.
GdkRGBA composite(const GdkRGBA& over, const GdkRGBA& under);
// Text colour with at least `minimum` contrast on the opaque `background`: `foreground` itself where
// it has it, else the colour it shows there moved just far enough towards black (towards white on a
// background darker than it), opaque, in the 1/255 steps CSS writes.
GdkRGBA withContrast(const GdkRGBA& foreground, const GdkRGBA& background, double minimum);
// Secondary text must reach this against what it is drawn on.
inline constexpr double kSecondaryTextContrast = 4.5;

} // namespace corvane::ui::gtk
