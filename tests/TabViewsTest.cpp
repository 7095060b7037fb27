// What every tab view shares: every control has a name for assistive technology, and hostile
// engine values (huge or broken names, any filter text) build a tree without breaking it.
#include "UI/Views/BatteryPMUView.h"
#include "UI/Views/DashboardView.h"
#include "UI/Views/DisplayPortView.h"
#include "UI/Views/MemoryNANDView.h"
#include "UI/Views/PowerView.h"
#include "UI/Views/SleepRadioView.h"
#include "UI/Views/ThreadSchedulerView.h"
#include "UI/Views/VMBalloonView.h"
#include "fakes/EngineOnFakes.h"

#include <gmock/gmock.h>

#include <limits>

namespace corvane::ui {
namespace {

using testing::EngineOnFakes;
using testing::keysOf;

// Builds each tab's view on an engine whose fake platform reports extreme or malformed values,
// then walks the resulting node tree. The fakes are filled first, start() follows, and only then
// is the view function called with the engine. One pair of tests runs for each tab and checks
// control names and text nodes. A further test types difficult filter texts into the thread list's
// field and builds the view again to see what the engine kept.
struct TabCase {
    const char* name;
    Node (*view)(CorvaneEngine&);
};

// A tab is covered by both tests below only if it has a row here. The name ends up in the test's
// name, so it must be unique and free of spaces and punctuation.
const TabCase kTabs[] = {{"Dashboard", dashboardView}, {"Power", powerView},        {"Threads", threadSchedulerView},
                         {"Memory", memoryNANDView},   {"VM", vmBalloonView},       {"Battery", batteryPMUView},
                         {"Sleep", sleepRadioView},    {"Display", displayPortView}};

class TabViewsTest : public EngineOnFakes, public ::testing::WithParamInterface<TabCase> {
protected:
    // A machine with one of everything, with names no tab should trust.
    void fillWithHostileValues() {
        // The length matches the 10,000 byte limit in the one-line test, so a text that carries
        // this name uncut is checked there.
        const std::string huge(10'000, 'x');
        // Mixes bytes that are invalid in UTF-8, a line break, a tab, a terminal escape sequence,
        // the two-byte control character U+0085 and an emoji joined from two.
        const std::string broken = "bad\xff\xfe\n\t\x1b[2J\xc2\x85" + std::string("\U0001F468\u200D\U0001F469");
        // NaN compares false with every number, so a simple range check can let it through.
        const double nan = std::numeric_limits<double>::quiet_NaN();
        // Besides the two bad names, this covers an empty name, a negative pid and a duty cycle
        // below zero.
        platform->processes = {{.pid = 1, .name = huge},
                               {.pid = 2, .name = broken},
                               {.pid = 3, .name = ""},
                               {.pid = -1, .name = "negative", .pwmDutyCycle = -5}};
        platform->vms = {
            {.pid = 4, .name = huge, .vmType = broken, .memoryFootprintMB = -1, .balloonReclaimableMB = nan}};
        platform->usbDevices = {{.name = broken,
                                 .vendor = huge,
                                 .isVampireDongle = true,
                                 .estimatedStandbyWatts = 1e300,
                                 .description = broken}};
        platform->usbPower = {.powerInWatts = -3,
                              .adapterDescription = huge,
                              .perPortOut = {{.portIndex = -2, .vconnPowerMilliwatts = 1e12}}};
        platform->leaks = {{.pid = 5, .growthMB = nan}};
        platform->clusterPower = {.ecpuMilliwatts = -500, .gpuMilliwatts = 1e9};
        // Gives a used share far above 100 percent, with a count that overflows if anything is
        // added to it.
        platform->systemMemory = {.totalRAMBytes = 1, .activeBytes = std::numeric_limits<std::uint64_t>::max()};
        platform->battery = {.chargePercent = 250, .batteryTemperatureCelsius = nan, .healthPercent = -4};
        platform->chargeLimit = 1000;
    }
};

// Only the control has to be named, whatever the data says: an empty or broken process name must
// not leave a button or slider without one.
TEST_P(TabViewsTest, EveryControlHasAnAccessibleName) {
    fillWithHostileValues();
    start();
    const Node view = GetParam().view(*engine);
    for (const NodeKind kind : {NodeKind::button, NodeKind::toggle, NodeKind::pullDown, NodeKind::slider}) {
        for (const Node* control : findAll(view, kind)) {
            EXPECT_FALSE(accessibleName(*control).empty()) << static_cast<int>(kind);
        }
    }
}

// Bytes are compared as unsigned because a plain char may be signed, and 0xff would then be
// negative and pass for a control character. Only values below 0x20 are rejected, so the bytes of
// U+0085 are not caught by this check.
TEST_P(TabViewsTest, HostileValuesBuildATreeWithNamesOnOneLine) {
    fillWithHostileValues();
    start();
    engine->setProcessSearchText("");
    const Node view = GetParam().view(*engine);
    for (const Node* node : allNodes(view)) {
        if (node->kind != NodeKind::text) continue;
        // No control character reaches a text: a line break would defeat the one-line cut.
        for (const char c : node->text) EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20) << node->text.substr(0, 40);
        // Counts bytes, not characters. Shorter texts may wrap.
        if (node->text.size() >= 10'000) {
            EXPECT_TRUE(node->modifiers.singleLine) << GetParam().name;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Tabs, TabViewsTest, ::testing::ValuesIn(kTabs),
                         [](const auto& info) { return std::string(info.param.name); });

class ThreadsFilterInputTest : public EngineOnFakes, public ::testing::WithParamInterface<std::string> {};

// The first tree is needed only for its field's handler. The view is then built again, because the
// filter's effect is read from a new tree.
TEST_P(ThreadsFilterInputTest, AnyFilterTextBuildsTheListAndKeepsTheFieldText) {
    platform->processes = {{.pid = 1, .name = "Safari"},
                           {.pid = 2, .name = "\u05e9\u05dc\u05d5\u05dd"},
                           {.pid = 3, .name = "\U0001F680 rocket"}};
    start();
    const Node before = threadSchedulerView(*engine);
    // at(0) throws if the view has no text field, which fails the test cleanly instead of reading
    // past the end.
    findAll(before, NodeKind::textField).at(0)->onTextChange(GetParam());
    const Node view = threadSchedulerView(*engine);
    EXPECT_EQ(findAll(view, NodeKind::textField).at(0)->text, GetParam());
    // A filter can only hide rows, so three processes give at most three keys.
    EXPECT_LE(keysOf(view).size(), 3u);
}

// Covers a megabyte of text, invalid and cut-off UTF-8, right-to-left text with direction marks
// and a lone combining accent. The NUL input uses the count constructor, since a literal would end
// at its first NUL. Tests are named by index because these values can't be part of a test name.
INSTANTIATE_TEST_SUITE_P(Inputs, ThreadsFilterInputTest,
                         ::testing::Values(std::string(1 << 20, 'a'), std::string(100'000, '\xff'),
                                           std::string("\U0001F680"), std::string("\u05e9"),
                                           std::string("\u202E\u05e9\u202C"), std::string("\xe2\x80"),
                                           std::string(3, '\0'), std::string("\u0301")),
                         [](const auto& info) { return "Input" + std::to_string(info.index); });

} // namespace
} // namespace corvane::ui
