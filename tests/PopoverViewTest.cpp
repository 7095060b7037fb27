// The popover's shell on an engine on fakes: header, tab bar, content area, and what its controls call.
#include "UI/Views/PopoverView.h"
#include "fakes/NodeQueries.h"
#include "fakes/ViewEngineFixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace corvane {
namespace {

using namespace corvane::ui;
using ::testing::ElementsAre;
using testing::press;
using ::testing::StartsWith;
using testing::ViewEngineFixture;

// A rendered tree is a snapshot of the engine's state at that moment. The tests therefore change
// the engine or press a control in one tree, then render again to see the effect.
class PopoverViewTest : public ::testing::Test, protected ViewEngineFixture {
protected:
    // The quit action raises this. GoogleTest builds a new fixture for each test, so the count
    // starts at zero every time.
    int quits = 0;
    // The quit action captures this fixture, so a tree from here must not be pressed after the
    // test object is gone.
    Node render() {
        return popoverView(started(), PopoverActions{[this] { ++quits; }});
    }
};

// Fixes the order of the shell's children: 0 header, 1 divider, 2 tab bar, 3 divider, 4 content.
// Other tests reach the bar and the content by these indexes, so a new child in between breaks
// them too.
TEST_F(PopoverViewTest, HeaderShowsNamePresetAndControls) {
    const Node tree = render();
    ASSERT_EQ(tree.kind, NodeKind::verticalStack);
    // An ASSERT, because the indexing below would run past the end of a shorter list.
    ASSERT_EQ(tree.children.size(), 5u);
    EXPECT_EQ(tree.children[1].kind, NodeKind::divider);
    EXPECT_EQ(tree.children[3].kind, NodeKind::divider);

    const Node& header = tree.children[0];
    EXPECT_EQ(header.kind, NodeKind::horizontalStack);
    // A lower bound: the first four children are checked by position, while further controls may
    // be added behind the spacer without breaking this test.
    ASSERT_GE(header.children.size(), 6u);
    EXPECT_EQ(header.children[0].symbol, "bolt.shield.fill");
    EXPECT_EQ(header.children[0].modifiers.foreground, color(NamedColor::accent));
    EXPECT_EQ(header.children[1].text, "Corvane");
    EXPECT_EQ(header.children[1].modifiers.font, systemFont(14, FontWeight::bold));
    EXPECT_EQ(header.children[2].text, "Balanced");
    EXPECT_EQ(header.children[2].kind, NodeKind::text); // a badge, not a control
    EXPECT_EQ(header.children[2].modifiers.background, color(NamedColor::accent, 0.15));
    EXPECT_EQ(header.children[3].kind, NodeKind::spacer);

    // Found by its help text, as the button shows an icon and no title. The same words must also
    // be its accessible name, or a screen reader would have nothing to say for it.
    const Node* quit = findByHelp(tree, "Quit Corvane");
    ASSERT_NE(quit, nullptr);
    EXPECT_EQ(quit->kind, NodeKind::button);
    EXPECT_EQ(accessibleName(*quit), "Quit Corvane");
    // Checked before the label is dereferenced on the next line.
    ASSERT_TRUE(quit->label);
    EXPECT_EQ(quit->label->symbol, "power");
}

// Reads the same header position that shows "Balanced" on a fresh engine, so the badge has to
// follow the engine and not a fixed text.
TEST_F(PopoverViewTest, PresetBadgeFollowsTheCurrentPreset) {
    started().applyPreset(CorvanePreset::roadWarrior);
    EXPECT_EQ(render().children[0].children[2].text, "Road Warrior (Ultra Clamshell)");
}

TEST_F(PopoverViewTest, QuitButtonAsksTheApplicationToQuit) {
    const Node tree = render();
    press(findByHelp(tree, "Quit Corvane"));
    EXPECT_EQ(quits, 1);
    // Without a quit action the button does nothing rather than fail.
    const Node bare = popoverView(started(), PopoverActions{});
    // This view was built without the counting action, so the count has to stay at the 1 left by
    // the first press.
    press(findByHelp(bare, "Quit Corvane"));
    EXPECT_EQ(quits, 1);
}

// The tab bar's buttons, in order.
std::vector<const Node*> tabButtons(const Node& tree) {
    // The result points into the caller's tree, so that tree has to stay alive for as long as the
    // buttons are used.
    const Node& bar = tree.children[2];
    EXPECT_EQ(bar.kind, NodeKind::scrollArea);
    EXPECT_EQ(bar.scrollAxis, Axis::horizontal);
    EXPECT_FALSE(bar.showsIndicators);
    EXPECT_EQ(bar.children.front().modifiers.accessibility.role, AccessibleRole::tabList);
    return findAll(bar, NodeKind::button);
}

// Three signs mark the selected tab: the label's background, a semibold title and the accent
// colour. They are compared with each other first, so a half-highlighted tab fails here and the
// one value returned stands for all three.
bool looksSelected(const Node& tabButton) {
    const Node& label = *tabButton.label;
    const Node* title = findAll(label, NodeKind::text).front();
    const bool highlighted = label.modifiers.background == color(NamedColor::accent, 0.2);
    // The font is dereferenced unchecked, so a tab title has to carry one.
    const bool semibold = title->modifiers.font->weight == FontWeight::semibold;
    const bool accent = title->modifiers.foreground == color(NamedColor::accent);
    EXPECT_EQ(highlighted, semibold);
    EXPECT_EQ(highlighted, accent);
    // A screen reader hears it as a page tab, selected when it is the highlighted one.
    EXPECT_EQ(tabButton.modifiers.accessibility.role, AccessibleRole::tab);
    EXPECT_EQ(tabButton.modifiers.accessibility.isCurrent, highlighted);
    return highlighted;
}

TEST_F(PopoverViewTest, TabBarHasOneButtonPerTabWithItsIconAndLabel) {
    const Node tree = render();
    const auto buttons = tabButtons(tree);
    // The loop uses one index for the buttons and for the list of tabs, so the sizes have to match
    // before it starts.
    ASSERT_EQ(buttons.size(), allCases<CorvaneTab>().size());
    for (std::size_t i = 0; i < buttons.size(); ++i) {
        const CorvaneTab tab = allCases<CorvaneTab>()[i];
        EXPECT_EQ(visibleText(*buttons[i]), rawValue(tab));
        const auto images = findAll(*buttons[i], NodeKind::image);
        ASSERT_EQ(images.size(), 1u);
        EXPECT_EQ(images.front()->symbol, tabIcon(tab));
        // On a fresh engine the dashboard alone is expected to look selected.
        EXPECT_EQ(looksSelected(*buttons[i]), tab == CorvaneTab::dashboard) << rawValue(tab);
    }
}

// One text that only its own tab's content shows.
std::string tabHeadline(CorvaneTab tab) {
    // There is no default case, so a compiler that warns about unhandled enumerators can point at
    // a new tab that still needs a headline.
    switch (tab) {
    case CorvaneTab::dashboard: return "Top Resource Consumers";
    case CorvaneTab::power: return "SoC Silicon & Electrical Power";
    case CorvaneTab::scheduler: return "Thread Scheduler & QoS";
    case CorvaneTab::memory: return "App Memory, Swap & NAND Wear";
    case CorvaneTab::vm: return "Linux VMs & Docker Virtio Ballooning";
    case CorvaneTab::battery: return "Battery & Hardware PMU";
    case CorvaneTab::sleep: return "Sleep & Radios Optimization";
    case CorvaneTab::display: return "Clamp 1600-Nit HDR Spikes on Battery";
    }
    // Reached only by a value outside the cases above; without it control could run off the end of
    // a function that returns a value.
    return {};
}

// The engine is not reset between passes, so each tab after the first is reached from the one
// selected before it. The press goes to the tree rendered beforehand, and the result is read from
// the engine and from a new tree.
TEST_F(PopoverViewTest, PressingATabSelectsItAndTheContentFollows) {
    for (CorvaneTab tab : allCases<CorvaneTab>()) {
        const Node before = render();
        press(findByText(before, std::string(rawValue(tab)), NodeKind::button));
        EXPECT_EQ(started().selectedTab(), tab);
        const Node after = render();
        const auto buttons = tabButtons(after);
        for (std::size_t i = 0; i < buttons.size(); ++i) {
            EXPECT_EQ(looksSelected(*buttons[i]), allCases<CorvaneTab>()[i] == tab);
        }
        // The search is limited to the content area, so texts in the header or the tab bar cannot
        // satisfy it.
        const Node& content = after.children[4];
        // Checks both directions: the selected tab's headline is present and the headline of every
        // other tab is absent, so content left over from the previous tab is caught.
        for (CorvaneTab other : allCases<CorvaneTab>()) {
            EXPECT_EQ(findByText(content, tabHeadline(other)) != nullptr, other == tab)
                << rawValue(tab) << " shows " << tabHeadline(other);
        }
    }
}

TEST_F(PopoverViewTest, TabSelectedElsewhereIsHighlightedWithoutAClick) {
    started().setSelectedTab(CorvaneTab::scheduler);
    const Node tree = render();
    const auto buttons = tabButtons(tree);
    // Index 2 is the scheduler's place in the bar, and its visible label is "Threads", not the
    // enumerator's name.
    EXPECT_TRUE(looksSelected(*buttons[2]));
    EXPECT_EQ(visibleText(*buttons[2]), "Threads");
    EXPECT_FALSE(looksSelected(*buttons[0]));
    EXPECT_NE(findByText(tree.children[4], tabHeadline(CorvaneTab::scheduler)), nullptr);
}

TEST_F(PopoverViewTest, ViewAllThreadsOnTheDashboardSwitchesTheTabBar) {
    const Node tree = render();
    // Looked up in the content area, since this button belongs to the dashboard and not to the tab
    // bar. It must change the same selection that the bar shows.
    press(findByText(tree.children[4], "View All Threads", NodeKind::button));
    const Node after = render();
    EXPECT_TRUE(looksSelected(*tabButtons(after)[2]));
    EXPECT_NE(findByText(after.children[4], tabHeadline(CorvaneTab::scheduler)), nullptr);
}

TEST_F(PopoverViewTest, ContentAreaIsExactly480By440) {
    const Node tree = render();
    const Node& content = tree.children[4];
    // The frame is optional and is dereferenced below.
    ASSERT_TRUE(content.modifiers.frame.has_value());
    EXPECT_EQ(content.modifiers.frame->width, 480.0);
    EXPECT_EQ(content.modifiers.frame->height, 440.0);
    EXPECT_EQ(content.modifiers.frame->alignment, Alignment::center);
}

// The parts of the "Start on Boot" button that differ between its on and off states.
struct BootLook {
    std::string symbol;
    NamedColor tint;
    Color background;
    std::string help;
};

// Returns nothing because ASSERT macros need a void function. A failed ASSERT leaves only this
// helper, and the calling test goes on.
void expectBootLook(const Node& tree, const BootLook& look) {
    const Node* boot = findByText(tree, "Start on Boot", NodeKind::button);
    ASSERT_NE(boot, nullptr);
    EXPECT_EQ(boot->modifiers.help, look.help);
    const auto images = findAll(*boot, NodeKind::image);
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(images.front()->symbol, look.symbol);
    EXPECT_EQ(images.front()->modifiers.foreground, color(look.tint));
    EXPECT_EQ(boot->label->modifiers.background, look.background);
    // Heard as an on/off button in the state it shows, not only described.
    EXPECT_EQ(boot->modifiers.accessibility.role, AccessibleRole::toggle);
    // The expected state is derived from the symbol, so the struct needs no flag of its own:
    // "checkmark.circle.fill" means on and "circle" means off.
    EXPECT_EQ(boot->modifiers.accessibility.isCurrent, look.symbol == "checkmark.circle.fill");
}

const BootLook kBootOff{"circle", NamedColor::secondary, color(NamedColor::controlBackground),
                        "Launch automatically at startup (Click to enable)"};
const BootLook kBootOn{"checkmark.circle.fill", NamedColor::green, color(NamedColor::green, 0.12),
                       "Configured to launch at login (Click to disable)"};

TEST_F(PopoverViewTest, StartOnBootEnablesThenDisablesAndReReadsTheManager) {
    expectBootLook(render(), kBootOff);
    // Drops the calls recorded so far, since the exact list below may hold only what the press
    // caused.
    platform->clearCalls();
    platform->launchAtStartupAnswer = {true, "Launch at login enabled."};
    {
        const Node tree = render();
        press(findByText(tree, "Start on Boot", NodeKind::button));
    }
    // Both calls in this order and nothing else: first the change, then a new read. The state
    // shown must come from that read.
    EXPECT_THAT(platform->calls(), ElementsAre("setLaunchAtStartup(true)", "isLaunchAtStartupEnabled"));
    EXPECT_TRUE(started().isLaunchAtStartupEnabled());
    EXPECT_EQ(started().statusMessage(), "Launch at login enabled.");
    expectBootLook(render(), kBootOn);

    // Without clearing again, the two calls from enabling would still stand at the front of the
    // list.
    platform->clearCalls();
    platform->launchAtStartupAnswer = {true, "Launch at login disabled."};
    {
        const Node tree = render();
        press(findByText(tree, "Start on Boot", NodeKind::button));
    }
    EXPECT_THAT(platform->calls(), ElementsAre("setLaunchAtStartup(false)", "isLaunchAtStartupEnabled"));
    EXPECT_FALSE(started().isLaunchAtStartupEnabled());
    EXPECT_EQ(started().statusMessage(), "Launch at login disabled.");
    expectBootLook(render(), kBootOff);
}

TEST_F(PopoverViewTest, StartOnBootThatFailsLeavesTheCheckmarkOff) {
    platform->launchAtStartupAnswer = {false, "Failed to write LaunchAgent plist: Permission denied"};
    {
        const Node tree = render();
        press(findByText(tree, "Start on Boot", NodeKind::button));
    }
    EXPECT_FALSE(started().isLaunchAtStartupEnabled());
    // Only the prefix is compared; the reason after it is whatever the platform answered.
    EXPECT_THAT(started().statusMessage(), StartsWith("Failed to write LaunchAgent plist: "));
    expectBootLook(render(), kBootOff);
}

TEST_F(PopoverViewTest, StartOnBootShowsTheStateFoundAtRefresh) {
    platform->launchAtStartupAnswer = {false, "Failed to unload: not loaded"};
    // Set before the first render and without any click, so the "on" look has to come from what
    // the platform reports.
    platform->launchAtStartup = true;
    expectBootLook(render(), kBootOn);
    // Disabling failed: the manager still reports enabled, and the checkmark stays.
    {
        const Node tree = render();
        press(findByText(tree, "Start on Boot", NodeKind::button));
    }
    // The list was not cleared here and also holds earlier calls, so only the disabling call is
    // counted. Exactly one means that the failure is not retried.
    EXPECT_EQ(platform->callsNamed("setLaunchAtStartup(false)").size(), 1u);
    EXPECT_TRUE(started().isLaunchAtStartupEnabled());
    expectBootLook(render(), kBootOn);
}

} // namespace
} // namespace corvane
