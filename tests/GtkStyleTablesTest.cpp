// The looks tables: text styles to Pango sizes and weights, fixed colours and the theme names
// behind the system colours. These need no display; the theme lookups are tested under GTK.
#include "UI/Gtk/GtkStyle.h"

#include <gtest/gtest.h>

#include <string>

namespace corvane::ui::gtk {
namespace {

// One row pairs a font with the face it must map to. familyStart is a prefix of the expected
// family, and an empty one means the face must name no family.
struct FontCase {
    const char* name;
    Font font;
    double pixelSize;
    int weight;
    std::string familyStart;
};

// A weight passed to textStyle replaces the style's own: headline is semibold by itself but bold
// when asked for bold. Size 0 gives the default of 13 pixels.
const FontCase kFonts[] = {
    {"Headline", textStyle(TextStyleKind::headline), 13, PANGO_WEIGHT_SEMIBOLD, ""},
    {"Subheadline", textStyle(TextStyleKind::subheadline), 11, PANGO_WEIGHT_NORMAL, ""},
    {"SubheadlineSemibold", textStyle(TextStyleKind::subheadline, FontWeight::semibold), 11, PANGO_WEIGHT_SEMIBOLD, ""},
    {"Caption", textStyle(TextStyleKind::caption), 10, PANGO_WEIGHT_NORMAL, ""},
    {"Caption2", textStyle(TextStyleKind::caption2), 9, PANGO_WEIGHT_NORMAL, ""},
    {"HeadlineBoldKeepsBold", textStyle(TextStyleKind::headline, FontWeight::bold), 13, PANGO_WEIGHT_BOLD, ""},
    {"System14Bold", systemFont(14, FontWeight::bold), 14, PANGO_WEIGHT_BOLD, ""},
    {"System10Medium", systemFont(10, FontWeight::medium), 10, PANGO_WEIGHT_MEDIUM, ""},
    {"System20BoldRounded", systemFont(20, FontWeight::bold, FontDesign::rounded), 20, PANGO_WEIGHT_BOLD, "Nunito"},
    {"System11Monospaced", systemFont(11, FontWeight::regular, FontDesign::monospaced), 11, PANGO_WEIGHT_NORMAL,
     "monospace"},
    {"SystemWithoutSizeTakesTheDefault", systemFont(0), 13, PANGO_WEIGHT_NORMAL, ""},
};

class FontTableTest : public ::testing::TestWithParam<FontCase> {};

TEST_P(FontTableTest, StyleMapsToSizeWeightAndFamily) {
    const FontCase& c = GetParam();
    const FontFace face = fontFace(c.font);
    EXPECT_DOUBLE_EQ(face.pixelSize, c.pixelSize);
    EXPECT_EQ(face.weight, c.weight);
    // rfind with position 0 tests for a prefix. An empty prefix matches whatever the family is, so
    // the next line checks separately that the family is empty exactly when none is expected.
    EXPECT_EQ(face.family.rfind(c.familyStart, 0), 0u) << face.family;
    EXPECT_EQ(face.family.empty(), c.familyStart.empty()) << face.family;
}

INSTANTIATE_TEST_SUITE_P(Styles, FontTableTest, ::testing::ValuesIn(kFonts),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(StyleTablesTest, IconsAreSizedToTheirTextAndLabelsUseTabularFigures) {
    EXPECT_EQ(iconPixelSize(systemFont(10)), 12);
    EXPECT_EQ(iconPixelSize(systemFont(32)), 37);
    // A caption is 10 pixels in the table above, so its icon gets the same 12 as the plain system
    // font of 10.
    EXPECT_EQ(iconPixelSize(textStyle(TextStyleKind::caption)), 12);

    // The test owns the list and the iterator, while the attributes fetched below belong to the
    // list, so both are released after the last check. The lookup gives null for an attribute that
    // is not set, hence the assertions before the fields are read.
    PangoAttrList* list = fontAttributes(systemFont(11, FontWeight::bold, FontDesign::monospaced));
    PangoAttrIterator* it = pango_attr_list_get_iterator(list);
    auto* features = reinterpret_cast<PangoAttrFontFeatures*>(pango_attr_iterator_get(it, PANGO_ATTR_FONT_FEATURES));
    auto* family = reinterpret_cast<PangoAttrString*>(pango_attr_iterator_get(it, PANGO_ATTR_FAMILY));
    auto* size = reinterpret_cast<PangoAttrSize*>(pango_attr_iterator_get(it, PANGO_ATTR_ABSOLUTE_SIZE));
    ASSERT_NE(features, nullptr);
    EXPECT_STREQ(features->features, "tnum");
    ASSERT_NE(family, nullptr);
    EXPECT_STREQ(family->value, "monospace");
    ASSERT_NE(size, nullptr);
    // Pango counts 1024 units to a pixel, so 11 pixels are stored as 11264.
    EXPECT_EQ(size->size, 11 * PANGO_SCALE);
    pango_attr_iterator_destroy(it);
    pango_attr_list_unref(list);
}

TEST(StyleTablesTest, NamedColoursAreFixedAndSystemColoursComeFromTheTheme) {
    // The two lookups divide the names between them: a fixed colour has an empty theme name, while
    // a theme colour makes fixedColor return false.
    for (NamedColor name :
         {NamedColor::green, NamedColor::orange, NamedColor::purple, NamedColor::pink, NamedColor::blue,
          NamedColor::teal, NamedColor::red, NamedColor::yellow, NamedColor::grey, NamedColor::white}) {
        GdkRGBA rgba{};
        ASSERT_TRUE(fixedColor(name, rgba)) << static_cast<int>(name);
        EXPECT_DOUBLE_EQ(rgba.alpha, 1);
        EXPECT_STREQ(themeColorName(name), "");
    }
    GdkRGBA clear{};
    ASSERT_TRUE(fixedColor(NamedColor::clear, clear));
    EXPECT_DOUBLE_EQ(clear.alpha, 0);

    const std::pair<NamedColor, const char*> theme[] = {
        {NamedColor::accent, "theme_selected_bg_color"},     {NamedColor::primary, "theme_fg_color"},
        {NamedColor::secondary, "insensitive_fg_color"},     {NamedColor::windowBackground, "theme_bg_color"},
        {NamedColor::controlBackground, "theme_base_color"},
    };
    for (const auto& [name, lookup] : theme) {
        GdkRGBA rgba{};
        EXPECT_FALSE(fixedColor(name, rgba));
        EXPECT_STREQ(themeColorName(name), lookup);
    }
}

TEST(StyleTablesTest, OpacityScalesTheAlphaAndIsClamped) {
    GdkRGBA green{};
    fixedColor(NamedColor::green, green);
    // A fixed colour resolves without a style context. The opacity scales its alpha of 1, so 0.2
    // stays 0.2, while 1.7 and -1 are brought to the ends of the range from 0 to 1.
    const GdkRGBA tinted = resolveColor(nullptr, color(NamedColor::green, 0.2));
    EXPECT_DOUBLE_EQ(tinted.red, green.red);
    EXPECT_DOUBLE_EQ(tinted.alpha, 0.2);
    EXPECT_DOUBLE_EQ(resolveColor(nullptr, color(NamedColor::green, 1.7)).alpha, 1);
    EXPECT_DOUBLE_EQ(resolveColor(nullptr, color(NamedColor::green, -1)).alpha, 0);
    // Without a theme to ask, the system colours still resolve.
    EXPECT_DOUBLE_EQ(resolveColor(nullptr, color(NamedColor::accent, 0.5)).alpha, 0.5);
    EXPECT_EQ(cssColor(GdkRGBA{1, 0, 0, 0.5}), "rgba(255,0,0,0.5)");
}

// Turns 8-bit channels into the 0 to 1 range of GdkRGBA. Dividing by 255.0 rather than 255 keeps
// the division from truncating to 0.
GdkRGBA rgb(int r, int g, int b, double a = 1) { return {r / 255.0, g / 255.0, b / 255.0, a}; }

TEST(ContrastTest, RatiosFollowRelativeLuminance) {
    // White has luminance 1 and black 0, giving (1 + 0.05) / (0 + 0.05) = 21. The swapped
    // arguments show that the order does not matter.
    EXPECT_NEAR(contrastRatio(rgb(255, 255, 255), rgb(0, 0, 0)), 21, 1e-9);
    EXPECT_NEAR(contrastRatio(rgb(0, 0, 0), rgb(255, 255, 255)), 21, 1e-9);
    EXPECT_NEAR(contrastRatio(rgb(119, 119, 119), rgb(255, 255, 255)), 4.48, 0.01);
    EXPECT_NEAR(contrastRatio(rgb(146, 149, 149), rgb(255, 255, 255)), 3.02, 0.01) << "the secondary text measured";
    // Half-transparent black over white gives 0 * 0.5 + 1 * 0.5 = 0.5 in a channel.
    const GdkRGBA half = composite(rgb(0, 0, 0, 0.5), rgb(255, 255, 255));
    EXPECT_NEAR(half.red, 0.5, 1e-9);
    EXPECT_DOUBLE_EQ(half.alpha, 1);
}

struct ContrastCase {
    const char* name;
    GdkRGBA foreground;
    GdkRGBA background;
    bool unchanged;
    // Not looked at when unchanged is set, because the test returns before the comparison.
    bool darker;
};

// The translucent row is judged by what reaches the eye: red 46 at 0.55 over 255 gives 46 * 0.55 +
// 255 * 0.45, about 140, a mid grey that falls short although the opaque colour would be dark
// enough.
const ContrastCase kContrasts[] = {
    {"GreyOnWhiteIsDarkened", rgb(146, 149, 149), rgb(255, 255, 255), false, true},
    {"GreyOnAWindowIsDarkened", rgb(146, 149, 149), rgb(246, 245, 244), false, true},
    {"TranslucentTextIsDarkenedAsSeen", rgb(46, 52, 54, 0.55), rgb(255, 255, 255), false, true},
    {"DarkGreyOnADarkThemeIsLightened", rgb(110, 110, 110), rgb(36, 36, 36), false, false},
    {"EnoughAlreadyIsKept", rgb(80, 80, 80), rgb(255, 255, 255), true, false},
    {"LightTextOnDarkIsKept", rgb(220, 220, 220), rgb(36, 36, 36), true, false},
};

class ContrastCaseTest : public ::testing::TestWithParam<ContrastCase> {};

TEST_P(ContrastCaseTest, ReachesTheMinimumWithTheLeastChange) {
    const ContrastCase& c = GetParam();
    const GdkRGBA result = withContrast(c.foreground, c.background, 4.5);
    if (c.unchanged) {
        EXPECT_TRUE(gdk_rgba_equal(&result, &c.foreground)) << cssColor(result);
        return;
    }
    EXPECT_GE(contrastRatio(result, c.background), 4.5) << cssColor(result);
    EXPECT_LT(contrastRatio(result, c.background), 4.7) << "no further than needed: " << cssColor(result);
    EXPECT_DOUBLE_EQ(result.alpha, 1);
    // The direction is measured from the blended colour. The raw translucent foreground is darker
    // than it looks, so comparing with that could report the wrong direction.
    const GdkRGBA seen = composite(c.foreground, c.background);
    EXPECT_EQ(relativeLuminance(result) < relativeLuminance(seen), c.darker) << cssColor(result);
    // The hue is kept: the channels keep their order.
    EXPECT_EQ(result.red <= result.green, seen.red <= seen.green + 1e-9) << cssColor(result);
    // Written as CSS, it still holds.
    GdkRGBA parsed{};
    // Any rounding in the text form must not push a colour that just met the minimum back under
    // 4.5, so the parsed colour is measured again.
    ASSERT_TRUE(gdk_rgba_parse(&parsed, cssColor(result).c_str()));
    EXPECT_GE(contrastRatio(parsed, c.background), 4.5);
}

INSTANTIATE_TEST_SUITE_P(Cases, ContrastCaseTest, ::testing::ValuesIn(kContrasts),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace corvane::ui::gtk
