// The status item's icon as pixels: our own symbolic icons, drawn at every tray size in the colour
// asked for, in the byte order the tray protocol carries.
#include "UI/Gtk/GtkIcons.h"
#include "UI/Gtk/IconPixmaps.h"
#include "gtk/GtkTest.h"

#include <gmock/gmock.h>

namespace corvane::ui::gtk {
namespace {

class IconPixmapsTest : public testing::GtkTest {
protected:
    GtkIconTheme* theme() {
        GtkIconTheme* theme = gtk_icon_theme_get_default();
        addCorvaneIconPath(theme);
        return theme;
    }
};

TEST_F(IconPixmapsTest, OurIconAtEveryTraySizeInTheColourAsked) {
    const GdkRGBA red{1.0, 0.0, 0.0, 1.0};
    const auto pixmaps = iconPixmaps(theme(), "corvane-bolt-shield-symbolic", red);
    ASSERT_EQ(pixmaps.size(), std::size(kTrayIconSizes));
    for (size_t i = 0; i < pixmaps.size(); ++i) {
        const IconPixmap& pixmap = pixmaps[i];
        EXPECT_EQ(pixmap.width, kTrayIconSizes[i]);
        EXPECT_EQ(pixmap.height, kTrayIconSizes[i]);
        ASSERT_EQ(pixmap.argb.size(), static_cast<size_t>(pixmap.width * pixmap.height * 4));
        // A, R, G, B: every fully opaque pixel is the foreground, red.
        size_t opaque = 0;
        for (size_t p = 0; p < pixmap.argb.size(); p += 4) {
            if (pixmap.argb[p] != 0xff) continue;
            ++opaque;
            EXPECT_EQ(pixmap.argb[p + 1], 0xff);
            EXPECT_EQ(pixmap.argb[p + 2], 0x00);
            EXPECT_EQ(pixmap.argb[p + 3], 0x00);
        }
        EXPECT_GT(opaque, 0u) << "size " << pixmap.width;
    }
}

TEST_F(IconPixmapsTest, AnIconTheThemeDoesNotHaveGivesNoPixmaps) {
    EXPECT_TRUE(iconPixmaps(theme(), "corvane-no-such-icon-symbolic", GdkRGBA{1, 1, 1, 1}).empty());
    EXPECT_TRUE(iconPixmaps(theme(), "", GdkRGBA{1, 1, 1, 1}).empty());
}

// The item sends the pixels of each new icon once, beside its name.
class RecordingItem final : public StatusItem {
public:
    std::vector<std::string> names;
    std::vector<size_t> pixmapCounts;
    void setIconName(const std::string& name) override { names.push_back(name); }
    void setTitle(const std::string&) override {}
    void setTooltip(const std::string&) override {}
    void setIconPixmaps(std::vector<IconPixmap> pixmaps) override { pixmapCounts.push_back(pixmaps.size()); }
    void setActivationHandler(ActivationHandler) override {}
};

TEST_F(IconPixmapsTest, TheItemSendsPixelsWithEachNewIconName) {
    theme();
    auto recording = std::make_unique<RecordingItem>();
    RecordingItem* seen = recording.get();
    auto item = withIconPixmaps(std::move(recording));
    item->setIconName("corvane-bolt-shield-symbolic");
    item->setIconName("corvane-bolt-shield-symbolic");
    item->setIconName("corvane-brain-symbolic");
    EXPECT_THAT(seen->names, ::testing::ElementsAre("corvane-bolt-shield-symbolic", "corvane-bolt-shield-symbolic",
                                                    "corvane-brain-symbolic"));
    EXPECT_THAT(seen->pixmapCounts, ::testing::ElementsAre(std::size(kTrayIconSizes), std::size(kTrayIconSizes)));
}

} // namespace
} // namespace corvane::ui::gtk
