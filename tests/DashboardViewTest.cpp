// The dashboard's tree on an engine on fakes: what it shows, and what each control calls.
#include "UI/Views/DashboardView.h"
#include "Models/Utf8Text.h"
#include "fakes/NodeQueries.h"
#include "fakes/ViewEngineFixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

namespace corvane {
namespace {

using namespace corvane::ui;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testing::press;
using testing::ViewEngineFixture;

// An integer here, since process footprints are whole bytes.
constexpr std::uint64_t kMiB = 1048576;

// A test sets the fakes, renders a tree, presses a control found in it, and then looks at the
// engine, at the recorded calls or at a second tree. A tree does not change once it is built, so
// the effect of a press has to be read from a new render.
class DashboardViewTest : public ::testing::Test, protected ViewEngineFixture {
protected:
    // Returns the tree by value. The pointers that findByText, findAll and processRows give point
    // into it, so the caller must keep it in a variable for as long as they are used.
    Node render() { return dashboardView(started()); }
    // Puts the fakes' current values into the engine.
    void refresh() { started().refreshAll(); }
    // Each process row, in order.
    static std::vector<const Node*> processRows(const Node& tree) {
        // A process row is recognised by its non-empty key, which holds the pid. Giving another
        // dashboard node a key would make it count as a row here.
        std::vector<const Node*> rows;
        for (const Node* node : allNodes(tree)) {
            if (!node->key.empty()) rows.push_back(node);
        }
        return rows;
    }
    // Reads the first text in the button's label, so the button must have a label, a text inside
    // it and a font set on that text.
    static bool isBold(const Node& button) {
        return findAll(*button.label, NodeKind::text).front()->modifiers.font->weight == FontWeight::bold;
    }
    // What a screen reader hears of a choice: a radio button, checked or not. A highlight it cannot hear
    // leaves the user guessing which one is current.
    static bool announcedChecked(const Node& choice) {
        // The role is checked as a side effect, so a choice that is not a radio button fails even
        // where the caller expects "not checked".
        EXPECT_EQ(choice.modifiers.accessibility.role, AccessibleRole::radio) << visibleText(choice);
        return choice.modifiers.accessibility.isCurrent;
    }
};

TEST_F(DashboardViewTest, PageScrollsAndShowsEverySection) {
    const Node tree = render();
    EXPECT_EQ(tree.kind, NodeKind::scrollArea);
    EXPECT_EQ(tree.scrollAxis, Axis::vertical);
    ASSERT_EQ(tree.children.size(), 1u);
    // The exact number of sections, to be changed together with the page when one is added or
    // removed.
    EXPECT_EQ(tree.children[0].children.size(), 7u);
    EXPECT_EQ(tree.children[0].spacing, 12);
    for (const char* shown : {"System Healthy & Optimized",
                              "Balanced Profile \u2022 Temp: 30.0\u00B0C \u2022 0 Pinned Task(s)",
                              "1.5 W",
                              "Total System Draw",
                              "Menu Bar Metric:",
                              "CPU Activity",
                              "RAM & Swap",
                              "SSD NAND Wear",
                              "Battery & Power",
                              "Hardware Charge Limiting",
                              "80% Limit (Normal Charging)",
                              "Active Optimization Profile",
                              "1-Click System Tuning",
                              "Clamshell",
                              "AWDL Shield",
                              "EDR Clamp",
                              "VM Balloon",
                              "0 Active",
                              "Top Resource Consumers",
                              "View All Threads"}) {
        EXPECT_NE(findByText(tree, shown), nullptr) << shown;
    }
    // One grid of two columns with four children gives the metric cards as two rows of two.
    const auto grids = findAll(tree, NodeKind::grid);
    ASSERT_EQ(grids.size(), 1u);
    EXPECT_EQ(grids.front()->columns, 2u);
    EXPECT_EQ(grids.front()->children.size(), 4u);
}

// Memory is at 90% as well, which alone would give an orange line, so the red dot also shows that
// the view follows the precedence of the health rows.
TEST_F(DashboardViewTest, HealthDotTakesTheHealthColour) {
    platform->battery.batteryTemperatureCelsius = 36;
    platform->systemMemory = {.totalRAMBytes = 1000, .activeBytes = 900};
    const Node tree = render();
    EXPECT_NE(findByText(tree, "Thermal Protection Active"), nullptr);
    const auto nodes = allNodes(tree);
    // Counts the red circles and not just looks for one, so a second circle that took on the
    // health colour would fail the test too.
    const auto circles = std::count_if(nodes.begin(), nodes.end(), [](const Node* node) {
        return node->kind == NodeKind::shape && node->shapeKind == ShapeKind::circle &&
               node->modifiers.foreground == color(NamedColor::red);
    });
    EXPECT_EQ(circles, 1);
}

TEST_F(DashboardViewTest, MetricButtonsSetTheMenuBarModeAndShowTheChoice) {
    // The order must match allCases<MenuBarDisplayMode>(), because the same index picks the label
    // here and the expected mode below.
    const std::vector<std::string> labels{"Watts", "CPU %", "RAM %", "Battery %"};
    for (std::size_t i = 0; i < labels.size(); ++i) {
        const Node before = render();
        press(findByText(before, labels[i], NodeKind::button));
        EXPECT_EQ(started().menuBarDisplayMode(), allCases<MenuBarDisplayMode>()[i]);
        const Node after = render();
        // The other three are checked after each press too, so a highlight left on the previous
        // choice is caught.
        for (std::size_t j = 0; j < labels.size(); ++j) {
            const Node* choice = findByText(after, labels[j], NodeKind::button);
            ASSERT_NE(choice, nullptr);
            EXPECT_EQ(isBold(*choice), i == j) << labels[j];
            EXPECT_EQ(announcedChecked(*choice), i == j) << labels[j];
            EXPECT_EQ(choice->label->modifiers.background,
                      i == j ? color(NamedColor::accent, 0.18) : color(NamedColor::clear));
        }
    }
    // The loop ends on the last label, so that is the value expected in the stored settings: a
    // press must save the mode, not just change it in memory.
    EXPECT_EQ(defaults->stringForKey(kMenuBarDisplayModeKey), "Battery %");
}

// The handler drops the fraction and does not round or snap to the step: 67.9 is sent as 67,
// neither 68 nor 65. The first render has the limit at 80, so the 80% chip starts out highlighted.
TEST_F(DashboardViewTest, SliderSetsTheTruncatedLimitAndNoChipLightsUntilTheEngineReportsOne) {
    const Node tree = render();
    const auto sliders = findAll(tree, NodeKind::slider);
    ASSERT_EQ(sliders.size(), 1u);
    const Node& limit = *sliders.front();
    EXPECT_EQ(limit.value, 80);
    EXPECT_EQ(limit.minimum, 50);
    EXPECT_EQ(limit.maximum, 100);
    EXPECT_EQ(limit.step, 5);
    EXPECT_EQ(accessibleName(limit), "Charge Limit");
    EXPECT_TRUE(isBold(*findByText(tree, "80%", NodeKind::button)));

    // Forgets the calls made during start-up, so the exact list below holds what the slider sent.
    platform->clearCalls();
    limit.onChange(65.0);
    limit.onChange(67.9);
    EXPECT_THAT(platform->callsNamed("setChargeLimit"), ElementsAre("setChargeLimit(65)", "setChargeLimit(67)"));

    // The engine now reports 65, which lies between the chips for 50 and 70. The slider and its
    // text must follow, while no chip may claim a value that it does not stand for.
    platform->chargeLimit = 65;
    refresh();
    const Node after = render();
    EXPECT_EQ(findAll(after, NodeKind::slider).front()->value, 65);
    // Restricted to text nodes because the number should be found as the slider's label and not as
    // the title of a button.
    EXPECT_NE(findByText(after, "65%", NodeKind::text), nullptr);
    for (const char* chip : {"50%", "70%", "80%", "100% Full"}) {
        const Node* button = findByText(after, chip, NodeKind::button);
        ASSERT_NE(button, nullptr) << chip;
        EXPECT_FALSE(isBold(*button)) << chip;
        EXPECT_FALSE(announcedChecked(*button)) << chip;
        EXPECT_EQ(button->label->modifiers.background, color(NamedColor::controlBackground)) << chip;
    }
}

TEST_F(DashboardViewTest, ChipsSetTheirLimitAndTheReportedOneIsHighlighted) {
    // The title and the number are held apart because the last title carries a word besides its
    // percentage.
    const std::vector<std::pair<std::string, std::int64_t>> chips{
        {"50%", 50}, {"70%", 70}, {"80%", 80}, {"100% Full", 100}};
    for (const auto& [title, percent] : chips) {
        platform->clearCalls();
        const Node before = render();
        press(findByText(before, title, NodeKind::button));
        EXPECT_THAT(platform->callsNamed("setChargeLimit"),
                    ElementsAre("setChargeLimit(" + std::to_string(percent) + ")"));
        // There is no refresh() between the press and this render, so the new limit has to get
        // back into the engine through the press itself.
        const Node after = render();
        for (const auto& [other, otherPercent] : chips) {
            const Node* chip = findByText(after, other, NodeKind::button);
            ASSERT_NE(chip, nullptr);
            const bool selected = otherPercent == percent;
            EXPECT_EQ(isBold(*chip), selected) << other;
            EXPECT_EQ(announcedChecked(*chip), selected) << other;
            // The border marks the choice as well: solid green on the selected chip, faint grey on
            // the others.
            EXPECT_EQ(chip->label->modifiers.border->color,
                      selected ? color(NamedColor::green) : color(NamedColor::grey, 0.2));
        }
    }
}

// The picture inside a preset button marks the current one, so its count is 1 there and 0
// elsewhere. Balanced carries it before anything is pressed.
TEST_F(DashboardViewTest, PresetButtonsApplyTheirPresetAndMarkTheCurrentOne) {
    const Node tree = render();
    const Node* balanced = findByText(tree, "Balanced", NodeKind::button);
    ASSERT_NE(balanced, nullptr);
    EXPECT_EQ(findAll(*balanced, NodeKind::image).size(), 1u);
    // Goes through the presets in turn without resetting, so each press must also take the mark
    // off the one before it.
    for (CorvanePreset preset : allCases<CorvanePreset>()) {
        const std::string name(rawValue(preset));
        const Node before = render();
        press(findByText(before, name, NodeKind::button));
        EXPECT_EQ(started().currentPreset(), preset);
        const Node after = render();
        for (CorvanePreset other : allCases<CorvanePreset>()) {
            const Node* button = findByText(after, std::string(rawValue(other)), NodeKind::button);
            ASSERT_NE(button, nullptr);
            const bool current = other == preset;
            EXPECT_EQ(findAll(*button, NodeKind::image).size(), current ? 1u : 0u) << rawValue(other);
            EXPECT_EQ(announcedChecked(*button), current) << rawValue(other);
            EXPECT_EQ(button->label->modifiers.background,
                      current ? color(NamedColor::accent, 0.15) : color(NamedColor::controlBackground));
        }
    }
    EXPECT_FALSE(platform->callsNamed("setAWDLGated(true)").empty()); // Low Latency Shield really ran
}

// The button just changes the tab selected in the engine, and the test reads it from there without
// rendering again.
TEST_F(DashboardViewTest, ViewAllThreadsSelectsTheSchedulerTab) {
    const Node tree = render();
    press(findByText(tree, "View All Threads", NodeKind::button));
    EXPECT_EQ(started().selectedTab(), CorvaneTab::scheduler);
}

TEST_F(DashboardViewTest, TopThreeProcessesWithPinState) {
    // The second footprint is multiplied before it is divided, which keeps the fraction: 153.6
    // MiB, shown rounded as 154 MB. The fourth process is there to be cut off by the limit of
    // three.
    platform->processes = {
        {.pid = 11, .name = "compiler", .physicalFootprintBytes = 300 * kMiB},
        {.pid = 12, .name = "indexer", .physicalFootprintBytes = 1536 * kMiB / 10, .isBackgroundQoS = true},
        {.pid = 13, .name = "browser", .physicalFootprintBytes = 0},
        {.pid = 14, .name = "fourth"}};
    const Node tree = render();
    const auto rows = processRows(tree);
    ASSERT_EQ(rows.size(), 3u);
    // The key is the pid as text, and the rows keep the order in which the platform listed the
    // processes.
    EXPECT_EQ(rows[0]->key, "11");
    EXPECT_EQ(rows[1]->key, "12");
    EXPECT_EQ(rows[2]->key, "13");
    // The row's visible texts joined in order. A pinned process gets an extra "E-Core" mark after
    // its name, and its button reads "Unpin".
    EXPECT_EQ(visibleText(*rows[0]), "compiler 300 MB Pin E-Core");
    EXPECT_EQ(visibleText(*rows[1]), "indexer E-Core 154 MB Unpin");
    EXPECT_EQ(visibleText(*rows[2]), "browser 0 MB Pin E-Core");
    EXPECT_EQ(findByText(tree, "fourth"), nullptr);
    const Node* unpin = findByText(*rows[1], "Unpin", NodeKind::button);
    ASSERT_NE(unpin, nullptr);
    EXPECT_FALSE(unpin->modifiers.plainStyle);
    EXPECT_EQ(unpin->modifiers.font, systemFont(9));
    // Each row's button says whose it is: three "Pin E-Core" buttons are otherwise the same to a screen reader.
    EXPECT_EQ(accessibleDescription(*unpin), "indexer (12)");
    EXPECT_EQ(accessibleDescription(*findByText(*rows[0], "Pin E-Core", NodeKind::button)), "compiler (11)");
    // The name stays on one line, so that a long one cannot make its row taller than the others.
    EXPECT_TRUE(findByText(*rows[0], "compiler", NodeKind::text)->modifiers.singleLine);
    EXPECT_NE(findByText(tree, "Balanced Profile \u2022 Temp: 30.0\u00B0C \u2022 1 Pinned Task(s)"), nullptr);
}

// Both buttons act first and refresh afterwards. The pin must be the first recorded call, since a
// refresh made before it would read the old state and leave the row showing the wrong button. One
// footprint sample per press shows that the refresh runs once.
TEST_F(DashboardViewTest, PinButtonsPinOrUnpinThenRefreshEverything) {
    platform->processes = {{.pid = 11, .name = "compiler"}, {.pid = 12, .name = "indexer", .isBackgroundQoS = true}};
    const Node tree = render();
    const auto rows = processRows(tree);
    ASSERT_EQ(rows.size(), 2u);

    platform->clearCalls();
    press(findByText(*rows[0], "Pin E-Core", NodeKind::button));
    auto calls = platform->calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.front(), "pinToECores(11)");
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "sampleProcessFootprints(25)"), 1);
    EXPECT_EQ(calls.back(), "thermalChargePauseEnabled"); // refreshAll's last step

    platform->clearCalls();
    // This row still belongs to the tree rendered before the first press; its button must act on
    // pid 12, whatever the refresh has changed since.
    press(findByText(*rows[1], "Unpin", NodeKind::button));
    calls = platform->calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.front(), "unpinFromECores(12)");
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "sampleProcessFootprints(25)"), 1);
    // Guards against a button that pins and unpins in one go: the unpin was the first call, and no
    // pin may follow it.
    EXPECT_THAT(platform->callsNamed("pinToECores"), IsEmpty());
}

// With no processes the list is empty, but its heading stays, so the page keeps its layout.
TEST_F(DashboardViewTest, NoProcessesGiveAnEmptyList) {
    const Node tree = render();
    EXPECT_THAT(processRows(tree), IsEmpty());
    EXPECT_NE(findByText(tree, "Top Resource Consumers"), nullptr);
}

// Puts an odd value behind each of several parts at once, to show that the view neither stops nor
// hides them: an empty name, a very long one, one with control characters, negative power, a
// charge of 150% and a limit of 0.
TEST_F(DashboardViewTest, OutOfRangeValuesStillRender) {
    const std::string longName(1000, 'x');
    platform->processes = {
        {.pid = 1, .name = ""}, {.pid = 2, .name = longName}, {.pid = 3, .name = "tab\there\nnext\x7f\xC2\x85"}};
    platform->clusterPower = {.gpuMilliwatts = -2500};
    platform->battery = {.isPluggedIn = true, .chargePercent = 150};
    platform->systemMemory = {.totalRAMBytes = 1000, .activeBytes = 4000};
    platform->chargeLimit = 0;
    const Node tree = render();

    EXPECT_NE(findByText(tree, "-2.5 W"), nullptr);
    EXPECT_NE(findByText(tree, "150%"), nullptr);
    // Memory is the exception among the printed values: 4000 used of 1000 is capped at 100.0%,
    // while the charge above keeps its 150%.
    EXPECT_NE(findByText(tree, "100.0%"), nullptr);
    // The slider holds the value inside its track; the text shows what the engine reports.
    EXPECT_EQ(findAll(tree, NodeKind::slider).front()->value, 50);
    // The limit of 0 lies below the track's minimum of 50, so the slider's 50 and this text differ
    // on purpose.
    EXPECT_NE(findByText(tree, "0% Limit (Normal Charging)"), nullptr);

    const auto rows = processRows(tree);
    ASSERT_EQ(rows.size(), 3u);
    for (const Node* row : rows) {
        // Relies on the name being the first child of its row; moving another node in front of it
        // breaks these checks.
        const Node& name = row->children.front();
        EXPECT_EQ(name.kind, NodeKind::text);
        EXPECT_TRUE(name.modifiers.singleLine);
        // The cast matters where char is signed: a byte of a UTF-8 sequence, such as 0xC2, would
        // be negative there and wrongly count as below 0x20.
        EXPECT_TRUE(std::none_of(name.text.begin(), name.text.end(), [](char c) {
            return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
        })) << name.text;
    }
    EXPECT_EQ(rows[0]->children.front().text, "");
    // The tree keeps the full 1000 characters; the single-line setting checked above leaves any
    // shortening to the drawing.
    EXPECT_EQ(rows[1]->children.front().text, longName);
    // Checks that the readable part survives and leaves open what takes the place of the control
    // characters.
    EXPECT_THAT(rows[2]->children.front().text, HasSubstr("tab"));
}

} // namespace
} // namespace corvane
