// The display tab on a fake engine: the EDR switch, USB Power Delivery and the USB device list.
#include "UI/Views/DisplayPortView.h"
#include "fakes/EngineOnFakes.h"

#include <gmock/gmock.h>

namespace corvane::ui {
namespace {

using ::testing::ElementsAre;
using testing::EngineOnFakes;
using testing::keyed;
using testing::keysOf;
using testing::showsText;
using testing::textsOf;
using testing::textStartingWith;

// Serves both as a text the card must show and as the help string by which findByHelp locates the
// switch.
constexpr const char* kEDR = "Clamp 1600-Nit HDR Spikes on Battery";

class DisplayPortViewTest : public EngineOnFakes {
protected:
    // Builds a new tree from the engine's current state. A tree already held does not follow later
    // changes, so a test has to render again to see them.
    Node render() { return displayPortView(*engine); }
};

TEST_F(DisplayPortViewTest, HeaderAndCardTitles) {
    start();
    const Node view = render();
    for (
        const char* shown :
        {"Display EDR & USB-C Ports", "CoreDisplay & IOUSBHostDevice",
         "Clamp 1600-nit HDR power spikes on battery and identify vampire USB-C dongles.", kEDR,
         "CoreDisplay EDR Headroom Limitation",
         "Liquid Retina XDR displays consume up to 15W–20W when rendering HDR video or bright photos at 1600 nits peak. "
         "Clamping headroom to standard SDR 500 nits on battery saves massive battery runtime.",
         "USB Power Delivery (In & Out)", "AppleSmartBattery", "Connected USB & Vampire Dongle Inspector",
         "IOUSBHostDevice"}) {
        EXPECT_TRUE(showsText(view, shown)) << shown;
    }
}

// name becomes the suffix of the generated test name, so it has to be unique within the suite and
// limited to characters GoogleTest accepts there.
struct EDRCase {
    const char* name;
    bool to;
    const char* message;
};

class EDRSwitchTest : public DisplayPortViewTest, public ::testing::WithParamInterface<EDRCase> {};

TEST_P(EDRSwitchTest, SwitchSetsTheManagerThenTheEngineAndSaysSoWithoutARefresh) {
    const auto& param = GetParam();
    // Starts from the opposite of the wanted state, so that the toggle is a real change in both
    // cases. It has to be set before start() for the engine to show it in the first render.
    platform->edrClamped = !param.to;
    start();
    const Node view = render();
    const Node* control = findByHelp(view, kEDR);
    ASSERT_NE(control, nullptr);
    ASSERT_EQ(control->kind, NodeKind::toggle);
    EXPECT_EQ(control->isOn, !param.to);
    control->onToggle(param.to);
    // The exact match also proves that nothing else was recorded: a refresh that called the
    // platform would add entries.
    EXPECT_THAT(platform->calls(), ElementsAre(std::string("setEDRClamping(") + (param.to ? "true" : "false") + ")"));
    EXPECT_EQ(engine->isEDRClamped(), param.to);
    EXPECT_EQ(engine->statusMessage(), param.message);
    // Needs a fresh render, as view still holds the old position. The temporary tree lives until
    // this comparison is done, so the pointer into it must not be kept.
    EXPECT_EQ(findByHelp(render(), kEDR)->isOn, param.to);
}

INSTANTIATE_TEST_SUITE_P(Cases, EDRSwitchTest,
                         ::testing::Values(EDRCase{"On", true, "HDR Headroom clamped to 500 nits on battery."},
                                           EDRCase{"Off", false, "HDR Headroom unclamped (1600 nits max)."}),
                         [](const auto& info) { return std::string(info.param.name); });

// shown and absent list texts that must and must not appear; portRows says whether any text
// starting with "Port #" is expected.
struct DeliveryCase {
    const char* name;
    USBPowerTelemetry usb;
    std::vector<std::string> shown;
    std::vector<std::string> absent;
    bool portRows;
};

class DisplayDeliveryTest : public DisplayPortViewTest, public ::testing::WithParamInterface<DeliveryCase> {};

TEST_P(DisplayDeliveryTest, FiguresAndPortRowsInThisTabsFormats) {
    const auto& param = GetParam();
    // Put in place before start(), so that the first render already has these figures.
    platform->usbPower = param.usb;
    start();
    const Node view = render();
    for (const auto& text : param.shown) EXPECT_TRUE(showsText(view, text)) << text;
    for (const auto& text : param.absent) EXPECT_FALSE(showsText(view, text)) << text;
    EXPECT_EQ(textStartingWith(view, "Port #") != nullptr, param.portRows);
}

// Each figure has its own precision: input watts two decimals (27.004 gives 27.00), total output
// three (0.7405 gives 0.741), port voltage one (5.06 gives 5.1), port current none (123.5 gives
// 124). The absent texts are near misses in spacing or layout, such as "120 mW" for "120mW". With
// no VConn power its part is left out instead of reading 0mW.
INSTANTIATE_TEST_SUITE_P(
    Cases, DisplayDeliveryTest,
    ::testing::Values(
        DeliveryCase{"NoPorts",
                     {.adapterDescription = "None"},
                     {"USB-PD In", "0.00 W", "0.0V @ 0.00A", "USB Ports Out", "0.000 W", "0 active port(s)",
                      "Adapter Type", "0W", "None"},
                     {},
                     false},
        DeliveryCase{"PortWithVConn",
                     {.powerInWatts = 27.004,
                      .adapterRatingWatts = 30,
                      .voltageIn = 9.0,
                      .currentInAmps = 3.0,
                      .adapterDescription = "pd",
                      .totalPowerOutWatts = 0.7405,
                      .perPortOut = {{.portIndex = 3,
                                      .voltageVolts = 5.06,
                                      .currentMilliAmps = 123.5,
                                      .vconnPowerMilliwatts = 120,
                                      .totalPowerMilliwatts = 740.49}}},
                     {"27.00 W", "9.0V @ 3.00A", "0.741 W", "1 active port(s)", "30W", "Port #3:", "124 mA @ 5.1V",
                      "+ VConn: 120mW", "740.5 mW"},
                     {"+ VConn: 120 mW", "740.5 mW (0.740 W)"},
                     true},
        DeliveryCase{
            "PortWithoutVConn",
            {.perPortOut = {{.portIndex = 1, .voltageVolts = 5, .currentMilliAmps = 10, .totalPowerMilliwatts = 50}}},
            {"Port #1:", "10 mA @ 5.0V", "50.0 mW"},
            {"+ VConn: 0mW"},
            true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DisplayPortViewTest, NoDevicesShowsTheTitleAndOneLine) {
    start();
    const Node view = render();
    EXPECT_TRUE(showsText(view, "No external USB-C devices connected."));
    // Device rows are the keyed nodes here, so no keys means no row was built beside the message.
    EXPECT_TRUE(keysOf(view).empty());
}

TEST_F(DisplayPortViewTest, DeviceRowsInEngineOrderWithTheVampireBadgeOnlyWhereItApplies) {
    platform->usbDevices = {
        {.name = "Magic Keyboard", .vendor = "Apple Inc.", .locationId = 0x01100000, .description = "USB 2.0 Device"},
        {.name = "USB-C Hub",
         .vendor = "Generic",
         .locationId = 0x02200000,
         .isVampireDongle = true,
         .estimatedStandbyWatts = 0.25,
         .description = "USB 3.0 Hub"}};
    start();
    const Node view = render();
    EXPECT_FALSE(showsText(view, "No external USB-C devices connected."));
    // The row key is the name, a dash and the location in decimal, here "Magic Keyboard-17825792".
    const std::string plainKey = "Magic Keyboard-" + std::to_string(0x01100000);
    const std::string vampireKey = "USB-C Hub-" + std::to_string(0x02200000);
    EXPECT_THAT(keysOf(view), ElementsAre(plainKey, vampireKey));

    const Node& plain = *keyed(view, plainKey)[0];
    // An exact list, so it also proves that the ordinary device has neither the badge nor the
    // standby figures.
    EXPECT_THAT(textsOf(plain), ElementsAre("Magic Keyboard", "Apple Inc. • USB 2.0 Device"));
    EXPECT_EQ(plain.modifiers.background, color(NamedColor::controlBackground));

    const Node& vampire = *keyed(view, vampireKey)[0];
    // 0.25 W is shown as 0.3: the tie is rounded up, where printf's usual rounding to even would
    // give 0.2.
    EXPECT_THAT(textsOf(vampire),
                ElementsAre("USB-C Hub", "VAMPIRE", "Generic • USB 3.0 Hub", "~0.3 W", "Standby Drain"));
    EXPECT_EQ(vampire.modifiers.background, color(NamedColor::red, 0.08));
    // Searched inside the vampire's row and not the whole view, so the colours checked below
    // belong to this row's badge. The badge uses a stronger red (0.2) than the row behind it
    // (0.08).
    const Node* badge = findByText(vampire, "VAMPIRE", NodeKind::text);
    ASSERT_NE(badge, nullptr);
    EXPECT_EQ(badge->modifiers.foreground, color(NamedColor::red));
    EXPECT_EQ(badge->modifiers.background, color(NamedColor::red, 0.2));
}

TEST_F(DisplayPortViewTest, DeviceNamesStayOnOneLineWithControlCharactersReplaced) {
    const std::string longName(500, 'n');
    // The fake platform supplies these names directly, so all 500 characters reach the view. The
    // carriage return, the invalid byte 0xFF and the control character 0x7F are each to become one
    // U+FFFD.
    platform->usbDevices = {{.name = longName, .vendor = "v\r", .locationId = 1, .description = "d"},
                            {.name = "bad\xff\x7f", .vendor = "v", .locationId = 2, .description = "d"}};
    start();
    const Node view = render();
    // Finding the full name shows that the text itself is not shortened; keeping it on one line is
    // left to the singleLine modifier.
    const Node* name = findByText(view, longName, NodeKind::text);
    ASSERT_NE(name, nullptr);
    EXPECT_TRUE(name->modifiers.singleLine);
    const Node* line = findByText(view, "v\xEF\xBF\xBD • d", NodeKind::text);
    ASSERT_NE(line, nullptr);
    EXPECT_TRUE(line->modifiers.singleLine);
    // Two bad bytes in a row give two replacement characters; they are not merged into one.
    EXPECT_TRUE(showsText(view, "bad\xEF\xBF\xBD\xEF\xBF\xBD"));
}

} // namespace
} // namespace corvane::ui
