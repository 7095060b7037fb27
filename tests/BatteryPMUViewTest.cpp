// The battery tab on a fake engine: tiles, the charge limit, the thermal pause and the footer.
#include "UI/Views/BatteryPMUView.h"
#include "fakes/EngineOnFakes.h"

#include <gmock/gmock.h>

#include <cmath>

namespace corvane::ui {
namespace {

using ::testing::ElementsAre;
using testing::EngineOnFakes;
using testing::showsText;
using testing::textsOf;
using testing::textStartingWith;

// Tests put their input into the fake platform before start(), then look up nodes in a rendered
// tree. The lookups return pointers and references into that tree, so a test that keeps one must
// also keep the tree in a variable.
class BatteryPMUViewTest : public EngineOnFakes {
protected:
    // Builds a new tree on each call. A tree rendered earlier does not follow later engine
    // changes, which is why tests render again after an action.
    Node render() { return batteryPMUView(*engine); }
    const Node& limitSlider(const Node& view) {
        const auto sliders = findAll(view, NodeKind::slider);
        EXPECT_EQ(sliders.size(), 1u);
        // The count check above does not stop the test, so at() is what turns a missing slider
        // into an exception instead of an invalid read.
        return *sliders.at(0);
    }
    // The image of the tile labelled `label`, and the tile's value text.
    std::pair<const Node*, const Node*> tile(const Node& view, const std::string& label) {
        // A tile is recognised by shape: a vertical stack of two children, the first being a
        // horizontal stack of image and label, the second the value. The sizes are checked before
        // indexing, so other stacks in the view are passed over. A change to the tile layout has
        // to be followed here.
        for (const Node* node : allNodes(view)) {
            if (node->kind != NodeKind::verticalStack || node->children.size() != 2) continue;
            const Node& row = node->children[0];
            if (row.kind != NodeKind::horizontalStack || row.children.size() != 2) continue;
            if (row.children[1].text != label) continue;
            return {&row.children[0], &node->children[1]};
        }
        // Both pointers are null together, so checking the first is enough before using either.
        return {nullptr, nullptr};
    }
};

TEST_F(BatteryPMUViewTest, HeaderCardTitlesAndFooter) {
    platform->battery = {.cycleCount = 312, .healthPercent = 87};
    start();
    const Node view = render();
    for (const char* shown :
         {"Battery & Hardware PMU", "AppleSMC (CHTE, CHIE, ACLC, TB0T)",
          "50-80% charge thresholds, >35°C thermal pause, and hardware AC pass-through.",
          "Hardware Charge Limiting (AppleSMC CHTE/CHIE)",
          "Prevents lithium degradation by capping maximum state of charge on AC. Triggers hardware "
          "AC bypass.",
          ">35°C Thermal Charge Pause",
          "Halts charging immediately if battery temperature exceeds 35°C to prevent pouch swelling "
          "and thermal degradation.",
          "Battery Health: 87%", "Cycle Count: 312"}) {
        EXPECT_TRUE(showsText(view, shown)) << shown;
    }
}

struct TileCase {
    const char* name;
    BatteryPMUState battery;
    const char* chargeIcon;
    NamedColor chargeIconColor;
    const char* charge;
    // The icon and the value have separate colours: when not hot the icon is orange and the text
    // primary, and when hot both are red.
    NamedColor thermometerColor;
    const char* temperature;
    NamedColor temperatureColor;
    const char* bypass;
    // Applies to both the plug icon and the value text.
    NamedColor bypassColor;
};

class BatteryTileTest : public BatteryPMUViewTest, public ::testing::WithParamInterface<TileCase> {};

// The charge icon follows the charging flag and not the level, so 100% and 3% show the same symbol
// when not charging. Exactly 35.0 is not hot, 35.1 is, and the hot case is not charging, so the
// red depends on temperature alone. Temperatures are shown with one decimal: -4.04 becomes -4.0.
TEST_P(BatteryTileTest, TilesShowChargeTemperatureAndPassThrough) {
    const auto& param = GetParam();
    platform->battery = param.battery;
    start();
    const Node view = render();
    const auto [chargeIcon, charge] = tile(view, "Charge");
    ASSERT_NE(chargeIcon, nullptr);
    EXPECT_EQ(chargeIcon->symbol, param.chargeIcon);
    EXPECT_EQ(chargeIcon->modifiers.foreground, color(param.chargeIconColor));
    EXPECT_EQ(charge->text, param.charge);

    const auto [thermometer, temperature] = tile(view, "Temp (TB0T)");
    ASSERT_NE(thermometer, nullptr);
    EXPECT_EQ(thermometer->symbol, "thermometer.medium");
    EXPECT_EQ(thermometer->modifiers.foreground, color(param.thermometerColor));
    EXPECT_EQ(temperature->text, param.temperature);
    EXPECT_EQ(temperature->modifiers.foreground, color(param.temperatureColor));

    const auto [plug, bypass] = tile(view, "AC Bypass");
    ASSERT_NE(plug, nullptr);
    EXPECT_EQ(bypass->text, param.bypass);
    EXPECT_EQ(bypass->modifiers.foreground, color(param.bypassColor));
    EXPECT_EQ(plug->modifiers.foreground, color(param.bypassColor));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BatteryTileTest,
    ::testing::Values(
        TileCase{
            "AtThresholdIsNotHot",
            {.isCharging = true, .chargePercent = 64, .batteryTemperatureCelsius = 35.0, .hardwareACPassThrough = true},
            "bolt.batteryblock.fill",
            NamedColor::green,
            "64%",
            NamedColor::orange,
            "35.0 °C",
            NamedColor::primary,
            "ACTIVE",
            NamedColor::green},
        TileCase{"AboveThresholdIsHot",
                 {.isCharging = false, .chargePercent = 100, .batteryTemperatureCelsius = 35.1},
                 "battery.75",
                 NamedColor::accent,
                 "100%",
                 NamedColor::red,
                 "35.1 °C",
                 NamedColor::red,
                 "OFF",
                 NamedColor::secondary},
        TileCase{"NotChargingAtLowCharge",
                 {.isCharging = false, .chargePercent = 3, .batteryTemperatureCelsius = -4.04},
                 "battery.75",
                 NamedColor::accent,
                 "3%",
                 NamedColor::orange,
                 "-4.0 °C",
                 NamedColor::primary,
                 "OFF",
                 NamedColor::secondary}),
    [](const auto& info) { return std::string(info.param.name); });

struct LimitCase {
    const char* name;
    std::int64_t limit;
    // Kept apart from the limit because the track starts at 50: a limit of 0 puts the slider at 50
    // while the labels still say 0%.
    double sliderPosition;
    const char* selected; // null: no choice selected
};

class ChargeLimitTest : public BatteryPMUViewTest, public ::testing::WithParamInterface<LimitCase> {};

TEST_P(ChargeLimitTest, SliderLabelsAndTheSelectedChoiceFollowTheLimit) {
    const auto& param = GetParam();
    platform->chargeLimit = param.limit;
    start();
    const Node view = render();
    const Node& slider = limitSlider(view);
    EXPECT_EQ(slider.value, param.sliderPosition);
    EXPECT_EQ(slider.minimum, 50);
    EXPECT_EQ(slider.maximum, 100);
    EXPECT_EQ(slider.step, 1);
    EXPECT_TRUE(showsText(view, std::to_string(param.limit) + "% Limit"));
    EXPECT_TRUE(showsText(view, std::to_string(param.limit) + "%"));

    // Collects each choice that looks selected, so the check at the end also catches two being
    // highlighted at once.
    std::vector<std::string> selected;
    for (const char* title : {"50% Limit", "70% Limit", "80% Limit", "100% Full"}) {
        const Node* choice = nullptr;
        for (const Node* button : findAll(view, NodeKind::button)) {
            // The first text in a button's label is its title; the texts after it are the
            // description and are not compared.
            if (button->label && textsOf(*button->label).front() == title) choice = button;
        }
        ASSERT_NE(choice, nullptr) << title;
        const bool isSelected = choice->modifiers.background == color(NamedColor::accent, 0.2);
        // Background and border must tell the same story. The border is read without a check, so
        // an unselected choice also needs one, in the clear colour.
        EXPECT_EQ(choice->modifiers.border->color, color(isSelected ? NamedColor::accent : NamedColor::clear)) << title;
        if (isSelected) selected.push_back(title);
    }
    if (param.selected) {
        EXPECT_THAT(selected, ElementsAre(param.selected));
    } else {
        EXPECT_TRUE(selected.empty());
    }
}

// 65 lies on the track but matches no choice, so nothing is highlighted. 0 lies off the track,
// which tests the slider's clamping and the unclamped labels together.
INSTANTIATE_TEST_SUITE_P(Cases, ChargeLimitTest,
                         ::testing::Values(LimitCase{"Fifty", 50, 50, "50% Limit"},
                                           LimitCase{"Seventy", 70, 70, "70% Limit"},
                                           LimitCase{"Eighty", 80, 80, "80% Limit"},
                                           LimitCase{"FullAtTheRightEnd", 100, 100, "100% Full"},
                                           LimitCase{"SixtyFiveSelectsNone", 65, 65, nullptr},
                                           LimitCase{"OutsideTheTrackIsShownAsItIs", 0, 50, nullptr}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(BatteryPMUViewTest, DraggingCallsTheEngineForEveryWholeValueItReports) {
    start();
    const Node view = render();
    const Node& slider = limitSlider(view);
    // The same handler is called repeatedly without rendering again, as happens during one drag,
    // so it must not rely on a fresh view between values.
    for (double value : {79.0, 78.0, 77.0, 76.99, 64.0}) slider.onChange(value);
    // Fractions are cut off, not rounded: 76.99 is sent as 76. Each of the five values reaches the
    // platform, with none merged or delayed.
    EXPECT_THAT(platform->callsNamed("setChargeLimit"),
                ElementsAre("setChargeLimit(79)", "setChargeLimit(78)", "setChargeLimit(77)", "setChargeLimit(76)",
                            "setChargeLimit(64)"));
    EXPECT_EQ(engine->customChargeLimit(), 64.0);
    EXPECT_EQ(limitSlider(render()).value, 64.0);
    // A value no slider reports changes nothing.
    slider.onChange(std::nan(""));
    // Converting NaN to an integer is undefined in C++, so the value has to be rejected before the
    // conversion. The count stays at the five calls from the drag.
    EXPECT_EQ(platform->callsNamed("setChargeLimit").size(), 5u);
}

TEST_F(BatteryPMUViewTest, ChoiceButtonsSetTheirLimit) {
    start();
    const Node view = render();
    const std::pair<const char*, const char*> choices[] = {{"50% Limit Storage / Kiosk", "setChargeLimit(50)"},
                                                           {"70% Limit Balanced Lifespan", "setChargeLimit(70)"},
                                                           {"80% Limit Desktop Docking", "setChargeLimit(80)"},
                                                           {"100% Full Road Travel", "setChargeLimit(100)"}};
    // Buttons are found by their whole face, title and description joined by a space, so a change
    // to either text breaks the lookup.
    for (const auto& [face, call] : choices) {
        const Node* choice = findByText(view, face, NodeKind::button);
        ASSERT_NE(choice, nullptr) << face;
        // Cleared before each press, so the match below proves that one press makes exactly one
        // limit call.
        platform->clearCalls();
        choice->onPress();
        EXPECT_THAT(platform->callsNamed("setChargeLimit"), ElementsAre(call));
    }
    // The last button pressed set 100, and a new render has to show it on the slider.
    EXPECT_EQ(limitSlider(render()).value, 100.0);
}

TEST_F(BatteryPMUViewTest, ThermalSwitchShowsTheControllerSettingAndSetsItThenRefreshes) {
    platform->thermalChargePause = true;
    start();
    const Node view = render();
    // The toggle is found by its help text, so that text has to stay the same as the title on the
    // card.
    const Node* pause = findByHelp(view, ">35°C Thermal Charge Pause");
    ASSERT_NE(pause, nullptr);
    ASSERT_EQ(pause->kind, NodeKind::toggle);
    EXPECT_TRUE(pause->isOn);
    // Drops what start() recorded, so that the first call seen below is the one made by the
    // toggle.
    platform->clearCalls();
    pause->onToggle(false);
    const auto calls = platform->calls();
    ASSERT_FALSE(calls.empty());
    // The setter has to come before the refresh; sampling first would show the old setting until
    // the next tick. The single footprint sample shows that one refresh followed.
    EXPECT_EQ(calls.front(), "setThermalChargePauseEnabled(false)");
    EXPECT_EQ(platform->callsNamed("sampleProcessFootprints").size(), 1u);
    EXPECT_FALSE(findByHelp(render(), ">35°C Thermal Charge Pause")->isOn);
}

TEST_F(BatteryPMUViewTest, WarningRowOnlyWhileChargingIsPausedForHeat) {
    // The temperature is already above 35 here, but the flag is off. The row must follow the
    // controller's flag, not do its own comparison.
    platform->battery = {.batteryTemperatureCelsius = 36.24, .thermalChargePauseActive = false};
    start();
    EXPECT_EQ(textStartingWith(render(), "Charge paused"), nullptr);

    platform->battery.thermalChargePauseActive = true;
    // The platform was changed after start(), so a tick is needed for the engine to sample it
    // before the next render.
    engine->refreshTick();
    const Node view = render();
    const Node* warning = textStartingWith(view, "Charge paused");
    ASSERT_NE(warning, nullptr);
    // 36.24 is shown with one decimal as 36.2, and unlike in the tile there is no space before the
    // unit.
    EXPECT_EQ(warning->text, "Charge paused: Battery temp (36.2°C) > 35°C.");
    EXPECT_EQ(warning->modifiers.foreground, color(NamedColor::red));
    bool octagon = false;
    for (const Node* image : findAll(view, NodeKind::image)) octagon |= image->symbol == "exclamationmark.octagon.fill";
    EXPECT_TRUE(octagon);
}

} // namespace
} // namespace corvane::ui

namespace corvane::ui {
namespace {

// No battery: no value of one is shown as measured, and the limit says where it will apply.
TEST_F(BatteryPMUViewTest, WithoutABatteryNothingIsShownAsMeasured) {
    // The numbers are the ones the controller falls back to when it can read nothing, and
    // pass-through is set as well. A view that ignored the missing battery would therefore show
    // them as if they were real.
    platform->battery = {.chargePercent = 100,
                         .batteryTemperatureCelsius = 28.5,
                         .hardwareACPassThrough = true,
                         .healthPercent = 100,
                         .isBatteryPresent = false};
    start();
    const Node view = render();
    EXPECT_EQ(tile(view, "Charge").second->text, "No battery");
    EXPECT_EQ(tile(view, "Temp (TB0T)").second->text, "Not reported");
    // Stays OFF although the state has pass-through set, because the missing battery takes
    // precedence.
    EXPECT_EQ(tile(view, "AC Bypass").second->text, "OFF");
    EXPECT_TRUE(showsText(view, "No battery on this machine: the limit is stored and will apply to a battery with a "
                                "charge threshold."));
    EXPECT_TRUE(showsText(view, "No battery on this machine."));
    // These are the texts the fallback values would produce. The limit label also prints a bare
    // percentage, so the check on 100% needs a stored limit other than 100.
    for (const char* invented : {"100%", "28.5 °C", "Battery Health: 100%", "Cycle Count: 0"}) {
        EXPECT_FALSE(showsText(view, invented)) << invented;
    }
}

TEST_F(BatteryPMUViewTest, ABatteryWithoutTemperatureOrThresholdSaysSo) {
    // The temperature is filled in but marked as not measured, so the tile must go by the flag and
    // not by the number. The charge is still shown, unlike with no battery, and the note about the
    // limit names the driver instead of the machine.
    platform->battery = {.chargePercent = 64,
                         .batteryTemperatureCelsius = 28.5,
                         .isTemperatureMeasured = false,
                         .lacksChargeThreshold = true};
    start();
    const Node view = render();
    EXPECT_EQ(tile(view, "Charge").second->text, "64%");
    EXPECT_EQ(tile(view, "Temp (TB0T)").second->text, "Not reported");
    EXPECT_TRUE(showsText(view, "This battery's driver has no charge threshold: the limit is stored and will apply "
                                "to a battery with one."));
}

} // namespace
} // namespace corvane::ui
