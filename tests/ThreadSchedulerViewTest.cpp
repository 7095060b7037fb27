// The threads tab on a fake engine: the filter field, the rows, their badges and their controls.
#include "UI/Views/ProcessRowView.h"
#include "UI/Views/ThreadSchedulerView.h"
#include "fakes/EngineOnFakes.h"

#include <gmock/gmock.h>

namespace corvane::ui {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using testing::EngineOnFakes;
using testing::keyed;
using testing::keysOf;
using testing::showsText;
using testing::textsOf;

// A Node is the view as it was when rendered and does not follow the engine, so a test renders
// again to see a change.
class ThreadSchedulerViewTest : public EngineOnFakes {
protected:
    Node render() { return threadSchedulerView(*engine); }
    // The result refers into view, which must outlive it. If there is no field, at(0) throws
    // instead of reading past the end.
    const Node& field(const Node& view) {
        const auto fields = findAll(view, NodeKind::textField);
        EXPECT_EQ(fields.size(), 1u);
        return *fields.at(0);
    }
    // The row of pid, as the view shows it now.
    Node row(Pid pid) {
        const Node view = render();
        const auto rows = keyed(view, std::to_string(pid));
        EXPECT_EQ(rows.size(), 1u);
        // Returned by value because view ends with this function. A missing row gives an empty
        // Node, so the caller's own checks fail and nothing is dereferenced.
        return rows.empty() ? Node{} : *rows[0];
    }
};

TEST_F(ThreadSchedulerViewTest, HeaderAndFilterFieldBoundToTheEngine) {
    start();
    engine->setProcessSearchText("saf");
    const Node view = render();
    EXPECT_TRUE(showsText(view, "Thread Scheduler & QoS"));
    EXPECT_TRUE(showsText(view, "task_policy_set & PRIO_DARWIN_BG"));
    EXPECT_TRUE(showsText(view, "Pin unruly tasks to E-cores, throttle disk/net I/O, or cap with PWM duty cycles."));
    const Node& filter = field(view);
    EXPECT_EQ(filter.placeholder, "Filter processes...");
    EXPECT_EQ(filter.text, "saf");

    // Every keystroke assigns the engine property; the next render shows it.
    std::vector<EngineProperty> told;
    // Subscribed after the first search text was set, so told holds just what the keystroke
    // causes.
    engine->subscribe([&](EngineProperty property) { told.push_back(property); });
    filter.onTextChange("safa");
    EXPECT_EQ(engine->processSearchText(), "safa");
    EXPECT_THAT(told, ElementsAre(EngineProperty::processSearchText));
    // The rendered view is a temporary that lives until the end of this statement, long enough for
    // the reference that field returns.
    EXPECT_EQ(field(render()).text, "safa");
    // Filtering works within the engine: typing must not cause a platform call or a refresh.
    EXPECT_TRUE(platform->calls().empty());
}

TEST_F(ThreadSchedulerViewTest, RowsFollowTheFilterInEngineOrderKeyedByPid) {
    // The pids are in neither numeric nor alphabetical order, so a view that sorted its rows would
    // fail.
    platform->processes = {
        {.pid = 30, .name = "Safari"}, {.pid = 10, .name = "kernel_task"}, {.pid = 20, .name = "Safari Web Content"}};
    start();
    EXPECT_THAT(keysOf(render()), ElementsAre("30", "10", "20"));
    // Upper case matches Safari, so the filter ignores case, and the two rows left keep their
    // order.
    engine->setProcessSearchText("SAFARI");
    EXPECT_THAT(keysOf(render()), ElementsAre("30", "20"));
    engine->setProcessSearchText("no such process");
    const Node empty = render();
    EXPECT_TRUE(keysOf(empty).empty());
    // No placeholder text in the empty list.
    const auto scrolls = findAll(empty, NodeKind::scrollArea);
    // The list itself stays when no row matches; it is merely empty.
    ASSERT_EQ(scrolls.size(), 1u);
    EXPECT_EQ(visibleText(*scrolls[0]), "");
}

TEST_F(ThreadSchedulerViewTest, RowShowsNamePidAndSizesWithTheNameOnOneLine) {
    const std::string longName(300, 'w');
    platform->processes = {
        {.pid = 42, .name = "Xcode", .physicalFootprintBytes = 1'572'864, .residentBytes = 104'857'600},
        {.pid = 43, .name = longName},
        {.pid = 44, .name = "tab\there\nnewline"}};
    start();
    const Node xcode = row(42);
    // 1,572,864 bytes are 1.5 times 1,048,576 and 104,857,600 are 100 times, so MB here counts
    // 1024 * 1024 bytes with one decimal. The list is exact, so a process without flags has no
    // badge text either.
    EXPECT_THAT(textsOf(xcode), ElementsAre("Xcode", "(42)", "Footprint: 1.5 MB", "Resident: 100.0 MB"));
    const Node* name = findByText(xcode, "Xcode", NodeKind::text);
    ASSERT_NE(name, nullptr);
    EXPECT_TRUE(name->modifiers.singleLine);
    EXPECT_EQ(name->modifiers.font, systemFont(12, FontWeight::medium));

    const Node longRow = row(43);
    // The row is found by all 300 characters: the text stays whole, and the single-line modifier
    // is what keeps it on one line.
    const Node* cut = findByText(longRow, longName, NodeKind::text);
    ASSERT_NE(cut, nullptr);
    EXPECT_TRUE(cut->modifiers.singleLine);
    // EF BF BD is U+FFFD in UTF-8, shown in place of the tab and the newline so that a name cannot
    // break its line. The letters after the escapes, h and n, are not hex digits; one that was
    // would be read as part of the escape.
    EXPECT_TRUE(showsText(row(44), "tab\xEF\xBF\xBDhere\xEF\xBF\xBDnewline"));
}

struct BadgeCase {
    const char* name;
    bool pinned;
    bool suspended;
    std::optional<std::int64_t> dutyCycle;
    std::vector<std::string> badges;
};

// The fixture already derives from a gtest Test, so the parameter is added through
// WithParamInterface; TestWithParam would bring in a second Test base.
class ProcessBadgeTest : public ThreadSchedulerViewTest, public ::testing::WithParamInterface<BadgeCase> {};

TEST_P(ProcessBadgeTest, BadgesInTheirOrder) {
    const auto& param = GetParam();
    platform->processes = {{.pid = 7,
                            .name = "job",
                            .isBackgroundQoS = param.pinned,
                            .isSuspended = param.suspended,
                            .pwmDutyCycle = param.dutyCycle}};
    start();
    const auto texts = textsOf(row(7));
    // Name and pid come first, the two size lines last.
    ASSERT_GE(texts.size(), 4u);
    // Cuts off the two texts before the badges and the two after. For All the texts are job, (7),
    // E-Core, SUSPENDED, PWM 10% and two size lines, which leaves the three badges. With fewer
    // than four texts the iterators would cross, hence the ASSERT above.
    EXPECT_THAT(std::vector<std::string>(texts.begin() + 2, texts.end() - 2), ElementsAreArray(param.badges));
}

// 137 is shown as it is: the row reports the engine's number and does not limit it to 100. The
// names end up in gtest's test names, so they must be unique and hold no spaces.
INSTANTIATE_TEST_SUITE_P(Cases, ProcessBadgeTest,
                         ::testing::Values(BadgeCase{"None", false, false, std::nullopt, {}},
                                           BadgeCase{"All", true, true, 10, {"E-Core", "SUSPENDED", "PWM 10%"}},
                                           BadgeCase{"PinnedOnly", true, false, std::nullopt, {"E-Core"}},
                                           BadgeCase{"DutyCycleAsReported", false, false, 137, {"PWM 137%"}},
                                           BadgeCase{"SuspendedAndCapped", false, true, 25, {"SUSPENDED", "PWM 25%"}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ThreadSchedulerViewTest, BadgesCarryTheirColours) {
    platform->processes = {{.pid = 7, .name = "job", .isBackgroundQoS = true, .isSuspended = true, .pwmDutyCycle = 50}};
    start();
    const Node shown = row(7);
    const std::pair<const char*, NamedColor> expected[] = {
        {"E-Core", NamedColor::green}, {"SUSPENDED", NamedColor::red}, {"PWM 50%", NamedColor::orange}};
    for (const auto& [label, tint] : expected) {
        const Node* badge = findByText(shown, label, NodeKind::text);
        ASSERT_NE(badge, nullptr) << label;
        EXPECT_EQ(badge->modifiers.foreground, color(tint)) << label;
        // The background is the badge's own colour at 0.2, so a change of tint has to alter both.
        EXPECT_EQ(badge->modifiers.background, color(tint, 0.2)) << label;
        EXPECT_EQ(badge->modifiers.font, systemFont(9, FontWeight::bold)) << label;
    }
}

// One control of a row in a given state, what it looks like, and what using it calls.
struct ControlCase {
    const char* name;
    bool pinned;
    bool suspended;
    const char* help;
    const char* symbol;
    std::optional<std::size_t> menuItem; // a pull-down choice instead of a press
    // Leaves out the refresh that follows each control, which the test appends itself.
    std::vector<std::string> calls;
};

class ProcessControlTest : public ThreadSchedulerViewTest, public ::testing::WithParamInterface<ControlCase> {};

TEST_P(ProcessControlTest, ControlCallsTheSchedulerThenRefreshes) {
    const auto& param = GetParam();
    platform->processes = {
        {.pid = 321, .name = "worker", .isBackgroundQoS = param.pinned, .isSuspended = param.suspended},
        {.pid = 99, .name = "other"}};
    start();
    const Node shown = row(321);
    const Node* control = findByHelp(shown, param.help);
    ASSERT_NE(control, nullptr);
    EXPECT_FALSE(control->modifiers.plainStyle);
    // The help text doubles as the accessible name, as the control shows a symbol and no words.
    EXPECT_EQ(accessibleName(*control), param.help);
    // Every row's controls share their names; the description says whose row this is.
    EXPECT_EQ(accessibleDescription(*control), "worker (321)");
    ASSERT_TRUE(control->label);
    EXPECT_EQ(control->label->symbol, param.symbol);

    if (param.menuItem) {
        ASSERT_EQ(control->kind, NodeKind::pullDown);
        control->onSelect(*param.menuItem);
    } else {
        ASSERT_EQ(control->kind, NodeKind::button);
        control->onPress();
    }
    // The order counts: the scheduler is called first and the processes are sampled after it, so
    // that the new rows show what the call did.
    std::vector<std::string> expected = param.calls;
    expected.push_back("sampleProcessFootprints(25)");
    std::vector<std::string> seen;
    for (const auto& call : platform->calls()) {
        // Entries without a parenthesis are passed over, so the comparison covers those recorded
        // with their arguments.
        if (call.find('(') != std::string::npos) seen.push_back(call);
    }
    EXPECT_EQ(seen, expected);
}

// The menu numbers are positions: 0 stops the cycle instead of setting 100%, and 1, 2 and 3 set
// 50, 25 and 10. Pin and Suspend swap their help, symbol and call with the row's flags. Cap10 has
// both flags set to show that the menu does not change with them.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProcessControlTest,
    ::testing::Values(
        ControlCase{"Pin", false, false, "Pin to E-Cores (Darwin BG QoS)", "leaf", std::nullopt, {"pinToECores(321)"}},
        ControlCase{"Unpin", true, false, "Unpin from E-Cores", "leaf.fill", std::nullopt, {"unpinFromECores(321)"}},
        ControlCase{"Suspend",
                    false,
                    false,
                    "Suspend Process (task_suspend)",
                    "pause.fill",
                    std::nullopt,
                    {"suspendProcess(321)"}},
        ControlCase{"Resume", false, true, "Resume Process", "play.fill", std::nullopt, {"resumeProcess(321)"}},
        ControlCase{"Continuous",
                    false,
                    false,
                    "Set PWM Duty-Cycle Capping",
                    "slider.horizontal.3",
                    0,
                    {"stopPWMDutyCycle(321)"}},
        ControlCase{
            "Cap50", false, false, "Set PWM Duty-Cycle Capping", "slider.horizontal.3", 1, {"setPWMDutyCycle(321,50)"}},
        ControlCase{
            "Cap25", false, false, "Set PWM Duty-Cycle Capping", "slider.horizontal.3", 2, {"setPWMDutyCycle(321,25)"}},
        ControlCase{
            "Cap10", true, true, "Set PWM Duty-Cycle Capping", "slider.horizontal.3", 3, {"setPWMDutyCycle(321,10)"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ThreadSchedulerViewTest, DutyCycleMenuHasItsFourItemsAndIgnoresOthers) {
    platform->processes = {{.pid = 5, .name = "x"}};
    start();
    const Node shown = row(5);
    const Node* menu = findByHelp(shown, "Set PWM Duty-Cycle Capping");
    ASSERT_NE(menu, nullptr);
    EXPECT_THAT(menu->menuItems, ElementsAre("Continuous (100%)", "Cap at 50% Duty Cycle", "Cap at 25% Duty Cycle",
                                             "Cap at 10% Duty Cycle"));
    // 4 is the first position past the four items. It must be ignored completely, without even the
    // refresh that follows a real choice.
    menu->onSelect(4);
    EXPECT_TRUE(platform->calls().empty());
}

TEST_F(ThreadSchedulerViewTest, ToggleChoosesFromTheRowAsRenderedAndTheRowFollowsTheRefresh) {
    platform->processes = {{.pid = 8, .name = "job"}};
    start();
    const Node before = row(8);
    // The scheduler's flags change under the view; the rendered row still pins.
    platform->processes[0].isBackgroundQoS = true;
    // What a press does was settled when the row was rendered: this one still pins, although the
    // process is in the background by now. A handler that read the flag at the press would unpin,
    // the opposite of what its label says.
    findByHelp(before, "Pin to E-Cores (Darwin BG QoS)")->onPress();
    EXPECT_EQ(platform->callsNamed("pinToECores").size(), 1u);
    // The press also refreshed the engine, which is how the changed flag reaches the new row.
    const Node after = row(8);
    EXPECT_NE(findByHelp(after, "Unpin from E-Cores"), nullptr);
    EXPECT_TRUE(showsText(after, "E-Core"));
}

TEST_F(ThreadSchedulerViewTest, ExitedProcessActedOnDisappearsAtTheRefresh) {
    platform->processes = {{.pid = 8, .name = "gone soon"}, {.pid = 9, .name = "stays"}};
    start();
    const Node before = row(8);
    // The process goes away between the rendering and the press, so the handler acts on a row
    // whose pid has no process any more.
    platform->processes.erase(platform->processes.begin());
    // The fake looks refusals up by the call with its arguments, so the key has to be written just
    // as the call is recorded.
    platform->refusals["suspendProcess(8)"] = {false, "no such process"};
    findByHelp(before, "Suspend Process (task_suspend)")->onPress();
    // The refresh runs after a refused call too; otherwise the dead row would stay.
    EXPECT_THAT(keysOf(render()), ElementsAre("9"));
    // The message still has the name and the pid, though the process is no longer in the list.
    EXPECT_EQ(engine->statusMessage(), "Failed to suspend gone soon (PID 8): no such process.");
}

} // namespace
} // namespace corvane::ui
