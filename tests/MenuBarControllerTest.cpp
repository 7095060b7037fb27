// The menu bar controller on a fake engine, a fake status item and a manually driven main loop.
#include "UI/MenuBarController.h"

#include "UI/StatusVisualState.h"
#include "fakes/EngineParts.h"
#include "fakes/FakeStatusItem.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <utility>

namespace corvane::ui {
namespace {

using corvane::testing::FakeStatusItem;
using corvane::testing::StatusItemRecord;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

// A popover that is only its visibility. What the controller asks of it goes into the platform
// fake's log, among the engine's refresh calls, so their order can be checked; its end goes into the
// item's record, so the order of the two ends can be checked.
struct PopoverRecord {
    bool visible = false;
    bool swallowNext = false;
};

class RecordingPresenter final : public PopoverPresenter {
public:
    RecordingPresenter(std::shared_ptr<PopoverRecord> record, std::shared_ptr<StatusItemRecord> log,
                       std::shared_ptr<corvane::testing::FakePlatformEngines> calls)
        : record_(std::move(record)), log_(std::move(log)), calls_(std::move(calls)) {}
    ~RecordingPresenter() override { log_->calls.push_back("popover destroyed"); }
    bool isVisible() const override { return record_->visible; }
    void hide() override {
        calls_->note("hide");
        record_->visible = false;
    }
    bool swallowsActivation() override { return std::exchange(record_->swallowNext, false); }
    void present(std::optional<ScreenPosition> at) override {
        calls_->note(at ? "present " + std::to_string(at->x) + "," + std::to_string(at->y) : "present at pointer");
        record_->visible = true;
    }
    void show() override { calls_->note("show"); }

private:
    std::shared_ptr<PopoverRecord> record_;
    std::shared_ptr<StatusItemRecord> log_;
    std::shared_ptr<corvane::testing::FakePlatformEngines> calls_;
};

// The popover's part of the log: what the controller asked of it.
std::vector<std::string> popoverCalls(const std::vector<std::string>& calls) {
    std::vector<std::string> shown;
    for (const auto& call : calls) {
        if (call == "hide" || call == "show" || call.rfind("present", 0) == 0) shown.push_back(call);
    }
    return shown;
}

std::string fakeIcon(const std::string& symbol) { return "icon-for:" + symbol; }

class MenuBarControllerTest : public ::testing::Test, protected corvane::testing::EngineParts {
protected:
    std::unique_ptr<CorvaneEngine> engine;
    std::shared_ptr<StatusItemRecord> itemRecord = std::make_shared<StatusItemRecord>();
    StatusItemRecord& item = *itemRecord;
    std::shared_ptr<PopoverRecord> popover = std::make_shared<PopoverRecord>();
    std::unique_ptr<MenuBarController> controller;

    void SetUp() override {
        platform->clusterPower = {.ecpuMilliwatts = 4200, .pcpuMilliwatts = 3100};
        platform->systemMemory = {.totalRAMBytes = 1000, .activeBytes = 300};
        platform->battery = {.isPluggedIn = true, .isCharging = true, .chargePercent = 64};
        engine = CorvaneEngine::create(services());
        controller = std::make_unique<MenuBarController>(
            *engine, loop, std::make_unique<FakeStatusItem>(itemRecord),
            std::make_unique<RecordingPresenter>(popover, itemRecord, platform), fakeIcon);
    }

    // A click on the item, and the pass of the loop that applies it.
    void click(std::optional<ScreenPosition> at) {
        item.activate(at);
        loop->runPending();
    }

    void expectItemShowsEngineState() {
        const auto state = computeStatusVisualState(*engine);
        EXPECT_EQ(item.iconName, fakeIcon(state.symbolName));
        EXPECT_EQ(item.title, state.titleText);
        EXPECT_EQ(item.tooltip, state.tooltipText);
    }
};

TEST_F(MenuBarControllerTest, SetUpShowsTheCurrentStateAtOnce) {
    EXPECT_THAT(item.calls, UnorderedElementsAre("icon", "title", "tooltip"));
    expectItemShowsEngineState();
    EXPECT_TRUE(item.handler);
}

TEST_F(MenuBarControllerTest, ChangesInOnePassMergeIntoOneUpdateOnTheNextPass) {
    // Each case assigns several watched properties in one pass of the main loop.
    const std::vector<std::pair<std::string, std::function<void()>>> passes = {
        {"timer tick", [&] { loop->advance(std::chrono::milliseconds(1000)); }},
        {"full refresh",
         [&] {
             engine->refreshAll();
             loop->runPending();
         }},
        {"three ticks' worth in one pass",
         [&] {
             engine->refreshTick();
             engine->refreshTick();
             engine->refreshTick();
             loop->runPending();
         }},
    };
    for (const auto& [name, pass] : passes) {
        SCOPED_TRACE(name);
        platform->clusterPower.gpuMilliwatts += 1500;
        platform->battery.isCharging = !platform->battery.isCharging;
        item.calls.clear();
        pass();
        EXPECT_THAT(item.calls, UnorderedElementsAre("icon", "title", "tooltip"));
        expectItemShowsEngineState();
    }
}

TEST_F(MenuBarControllerTest, UpdatesWaitForTheNextPassAndIgnoreUnwatchedProperties) {
    item.calls.clear();
    engine->setSelectedTab(CorvaneTab::battery);
    engine->setProcessSearchText("kworker");
    engine->setStatusMessage("Done");
    loop->runPending();
    EXPECT_TRUE(item.calls.empty());

    // A display-mode change alone: nothing inside the assignment, the new title on the next pass.
    const std::string wattsTitle = item.title;
    engine->setMenuBarDisplayMode(MenuBarDisplayMode::battery);
    EXPECT_TRUE(item.calls.empty());
    loop->runPending();
    EXPECT_THAT(item.calls, UnorderedElementsAre("icon", "title", "tooltip"));
    EXPECT_NE(item.title, wattsTitle);
    expectItemShowsEngineState();
}

TEST_F(MenuBarControllerTest, WatchedPropertiesAreTheSevenTheLookDependsOn) {
    std::vector<EngineProperty> watched;
    for (int raw = 0; raw <= static_cast<int>(EngineProperty::customChargeLimit); ++raw) {
        const auto property = static_cast<EngineProperty>(raw);
        if (MenuBarController::isWatched(property)) watched.push_back(property);
    }
    EXPECT_THAT(watched, UnorderedElementsAre(EngineProperty::clusterPower, EngineProperty::batteryState,
                                              EngineProperty::systemMemory, EngineProperty::usbPower,
                                              EngineProperty::menuBarDisplayMode, EngineProperty::overallCPUPercent,
                                              EngineProperty::topProcesses));
}

TEST_F(MenuBarControllerTest, EveryActivationTogglesThePopoverAtItsPosition) {
    platform->clearCalls();
    click(ScreenPosition{640, 24});
    EXPECT_TRUE(popover->visible);
    click(ScreenPosition{640, 24});
    EXPECT_FALSE(popover->visible);
    click(std::nullopt);
    EXPECT_THAT(popoverCalls(platform->calls()),
                ElementsAre("present 640,24", "show", "hide", "present at pointer", "show"));
}

// A flood of activations: each pass of the loop applies those that came before it as one toggle at
// most, so the popover ends as the same clicks one by one would leave it, and only odd passes cost an
// opening or a closing.
TEST_F(MenuBarControllerTest, ActivationsBeforeAPassToggleOnceAtMostAndEndAsOneByOne) {
    struct Case {
        std::string name;
        std::vector<int> passes; // activations before each pass
        bool visible;
        std::vector<std::string> calls;
    };
    const std::vector<Case> cases = {
        {"three", {3}, true, {"present 640,24", "show"}},
        {"four", {4}, false, {}},
        {"a thousand", {1000}, false, {}},
        {"a thousand and one", {1001}, true, {"present 640,24", "show"}},
        {"two, three, one", {2, 3, 1}, false, {"present 640,24", "show", "hide"}},
        {"one each", {1, 1, 1}, true, {"present 640,24", "show", "hide", "present 640,24", "show"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        popover->visible = false;
        platform->clearCalls();
        for (int count : c.passes) {
            for (int i = 1; i < count; ++i) item.activate(ScreenPosition{i, i});
            item.activate(ScreenPosition{640, 24}); // the last one's position counts
            EXPECT_TRUE(popoverCalls(platform->calls()).size() <= c.calls.size());
            loop->runPending();
        }
        EXPECT_EQ(popover->visible, c.visible);
        EXPECT_EQ(popoverCalls(platform->calls()), c.calls);
        EXPECT_EQ(platform->callsNamed("detectRunningVMs").size(),
                  static_cast<std::size_t>(std::count(c.calls.begin(), c.calls.end(), "show")));
    }
}

TEST_F(MenuBarControllerTest, AnActivationActsOnlyOnceTheLoopTurns) {
    platform->clearCalls();
    item.activate(ScreenPosition{640, 24});
    EXPECT_FALSE(popover->visible);
    EXPECT_TRUE(platform->calls().empty());
    loop->runPending();
    EXPECT_TRUE(popover->visible);
}

// The popover goes up first, so the window manager maps it during the refresh; it renders after.
TEST_F(MenuBarControllerTest, OpeningRefreshesBetweenPresentingAndShowingAndClosingRefreshesNothing) {
    platform->clearCalls();
    click(ScreenPosition{640, 24});
    const auto opening = platform->calls();
    ASSERT_GE(opening.size(), 3u);
    EXPECT_EQ(opening.front(), "present 640,24");
    EXPECT_EQ(opening.back(), "show");
    EXPECT_EQ(platform->callsNamed("detectRunningVMs").size(), 1u); // one full refresh
    platform->clearCalls();
    click(ScreenPosition{640, 24});
    EXPECT_THAT(platform->calls(), ElementsAre("hide"));
}

TEST_F(MenuBarControllerTest, TheActivationOfTheClickThatClosedThePopoverOpensNothing) {
    popover->swallowNext = true;
    platform->clearCalls();
    click(ScreenPosition{640, 24});
    EXPECT_FALSE(popover->visible);
    EXPECT_TRUE(platform->calls().empty());
    click(ScreenPosition{640, 24});
    EXPECT_TRUE(popover->visible);
}

TEST_F(MenuBarControllerTest, AnotherStartOpensThePopoverButNeverClosesIt) {
    platform->clearCalls();
    controller->openPopoverAt(std::nullopt);
    EXPECT_TRUE(popover->visible);
    controller->openPopoverAt(std::nullopt);
    EXPECT_TRUE(popover->visible);
    EXPECT_THAT(popoverCalls(platform->calls()), ElementsAre("present at pointer", "show"));
}

TEST_F(MenuBarControllerTest, NothingReachesTheItemOnceTheControllerIsGone) {
    engine->refreshTick();                  // an update is now posted
    item.activate(ScreenPosition{640, 24}); // and an activation
    controller.reset();
    item.calls.clear();
    platform->clearCalls();
    loop->runPending();
    engine->refreshTick();
    loop->runPending();
    EXPECT_TRUE(item.calls.empty());
    EXPECT_TRUE(popoverCalls(platform->calls()).empty());
    EXPECT_FALSE(item.handler);
}

TEST_F(MenuBarControllerTest, EndingDropsThePopoverThenTheItem) {
    item.calls.clear();
    controller.reset();
    EXPECT_THAT(item.calls, ElementsAre("popover destroyed", "item destroyed"));
}

} // namespace
} // namespace corvane::ui
