// Desktop notifications from the agent: which conditions, how often, after start-up, and when off.
#include "UI/AlertNotifier.h"
#include "fakes/EngineParts.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

namespace corvane::ui {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

struct Shown {
    std::string summary;
    std::string body;
    bool operator==(const Shown&) const = default;
};

// The notifier owns this object, so it writes to the fixture's list by reference; the records stay
// readable after the notifier is gone.
class RecordingNotifications final : public DesktopNotifications {
public:
    explicit RecordingNotifications(std::vector<Shown>& shown) : shown_(shown) {}
    void show(const std::string& summary, const std::string& body) override { shown_.push_back({summary, body}); }

private:
    std::vector<Shown>& shown_;
};

// The engine is declared before the notifier, so the notifier, which is given a reference to it,
// is destroyed first.
class AlertNotifierTest : public ::testing::Test, protected corvane::testing::EngineParts {
protected:
    std::unique_ptr<CorvaneEngine> engine;
    std::unique_ptr<AlertNotifier> notifier;
    std::vector<Shown> shown;
    std::ostringstream log;

    // A battery that raises nothing, unless a test says otherwise.
    AlertNotifierTest() { platform->battery = {.isPluggedIn = true, .chargePercent = 80}; }

    bool popoverOpen = false;

    // The notifier's clock is the fake loop's elapsed time, so advancing the loop moves timers and
    // the start-up grace together. Whatever a test sets on the platform before this call counts as
    // present at start-up; what it sets later is new.
    void start() {
        engine = CorvaneEngine::create(services());
        notifier = std::make_unique<AlertNotifier>(
            *engine, loop, std::make_unique<RecordingNotifications>(shown),
            [loop = loop] { return AlertNotifier::TimePoint(loop->elapsed()); }, log, [this] { return popoverOpen; });
    }
    // Adds the process as well as the leak, because the notification takes its name from the
    // process list. Clearing platform->leaks later leaves the process listed.
    void leak(Pid pid, const std::string& name, double growthMB) {
        platform->processes.push_back({.pid = pid, .name = name, .physicalFootprintBytes = 400u << 20});
        platform->leaks.push_back({pid, growthMB});
    }
    // One process scan.
    void scan() { loop->advance(AlertNotifier::kProcessScanInterval); }
    std::vector<std::string> summaries() const {
        std::vector<std::string> found;
        for (const Shown& s : shown) found.push_back(s.summary);
        return found;
    }
};

TEST_F(AlertNotifierTest, ANewLeakIsNotifiedOnceUntilItClears) {
    start();
    scan();
    EXPECT_THAT(shown, IsEmpty());
    leak(4242, "leaky", 153.4);
    scan(); // the scan itself finds it, with the popover closed
    EXPECT_THAT(shown,
                ElementsAre(Shown{"Memory leak suspected", "leaky (PID 4242) grew by 153 MB and is still growing."}));
    // Another scan and a full refresh both see the same leak again, and neither may add a
    // notification.
    scan();
    engine->refreshAll(); // the popover opening
    loop->runPending();
    EXPECT_EQ(shown.size(), 1u) << "a leak that lasts is notified once";

    platform->leaks.clear();
    // This scan has to see the leak gone; without it the return of PID 4242 would look like the
    // same lasting leak.
    scan();
    platform->leaks = {{4242, 80}};
    scan();
    EXPECT_EQ(shown.size(), 2u) << "a leak that cleared and came back is new";
    // PID 4242 is still leaking here, so only PID 7 adds a notification and the count goes from 2
    // to 3.
    leak(7, "other", 60);
    scan();
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown[2].body, "other (PID 7) grew by 60 MB and is still growing.");
}

// A leak found while the popover is open is held back, not marked as notified: it is shown at the
// first scan after closing if it still lasts, and dropped if it has cleared.
TEST_F(AlertNotifierTest, WhileThePopoverIsOpenNothingIsNotifiedAndWhatIsNewThenComesAfterIt) {
    start();
    popoverOpen = true;
    leak(4242, "leaky", 153.4);
    scan();
    engine->refreshAll(); // an action in the popover
    loop->runPending();
    leak(77, "brief", 60);
    scan();
    // Removes PID 77, the last one added; PID 4242 stays.
    platform->leaks.pop_back(); // cleared before the popover closed
    scan();
    EXPECT_THAT(shown, IsEmpty());
    popoverOpen = false;
    scan();
    EXPECT_THAT(shown,
                ElementsAre(Shown{"Memory leak suspected", "leaky (PID 4242) grew by 153 MB and is still growing."}))
        << "the leak that lasted, once; the one that cleared meanwhile, not at all";
    scan();
    EXPECT_EQ(shown.size(), 1u);
}

TEST_F(AlertNotifierTest, ProcessesAreScannedOnTheirOwnTimer) {
    start();
    // Drops the calls made during start-up, so the counts below cover exactly three intervals.
    platform->clearCalls();
    loop->advance(AlertNotifier::kProcessScanInterval * 3);
    EXPECT_EQ(platform->callsNamed("sampleProcessFootprints(25)").size(), 3u);
    EXPECT_EQ(platform->callsNamed("detectMemoryLeaks").size(), 3u);
    EXPECT_TRUE(platform->callsNamed("detectRunningVMs").empty()) << "a scan is not a full refresh";
    notifier.reset();
    platform->clearCalls();
    loop->advance(AlertNotifier::kProcessScanInterval * 3);
    EXPECT_TRUE(platform->callsNamed("sampleProcessFootprints").empty()) << "the timer goes with the notifier";
}

// The grace applies per condition: the battery pause present at start-up is held back, while a
// leak that appears during the same period is not.
TEST_F(AlertNotifierTest, AConditionPresentAtStartUpWaitsForAMinute) {
    platform->battery.batteryTemperatureCelsius = 41.25;
    platform->battery.thermalChargePauseActive = true;
    start();
    // Stops two scan intervals short of the end of the grace. The next scan still falls inside it
    // and shows only the leak; the one after reaches its end and adds the battery notice.
    loop->advance(AlertNotifier::kStartUpGrace - 2 * AlertNotifier::kProcessScanInterval);
    EXPECT_THAT(shown, IsEmpty());
    // Meanwhile a condition that was not there at start-up is notified at once.
    leak(99, "fresh", 70);
    scan();
    EXPECT_THAT(summaries(), ElementsAre("Memory leak suspected"));
    scan();
    // 41.25 is exact in binary, so rounding the tie to even at one decimal gives 41.2, not 41.3.
    EXPECT_THAT(shown, ElementsAre(Shown{"Memory leak suspected", "fresh (PID 99) grew by 70 MB and is still growing."},
                                   Shown{"Charging paused: the battery is warm",
                                         "The battery is at 41.2 \u00B0C; charging resumes once it cools."}));
}

TEST_F(AlertNotifierTest, AStartUpConditionThatClearsWithinTheMinuteIsNotNotifiedUntilItReturns) {
    platform->battery.thermalChargePauseActive = true;
    start();
    platform->battery.thermalChargePauseActive = false;
    // Long enough for the battery to be sampled with the pause off, which ends the start-up
    // condition. Its return about 12 seconds after start is then notified without waiting for the
    // grace to end.
    loop->advance(std::chrono::seconds(10));
    platform->battery.thermalChargePauseActive = true;
    loop->advance(std::chrono::seconds(2)); // the next tick samples the battery
    EXPECT_THAT(summaries(), ElementsAre("Charging paused: the battery is warm")) << "it came back: a new condition";
}

// A condition met while notifications are off is logged and counted as dealt with, so turning them
// on again shows only what appears afterwards, here PID 6 but not PID 5.
TEST_F(AlertNotifierTest, TurnedOffNothingIsShownAndNothingIsReplayedWhenTurnedOnAgain) {
    start();
    ASSERT_TRUE(defaults->setInteger(kNotificationsKey, 0));
    leak(5, "quiet", 90);
    scan();
    EXPECT_THAT(shown, IsEmpty());
    EXPECT_THAT(log.str(),
                ::testing::HasSubstr("[Notifications] Not shown, notifications are off: Memory leak suspected"));
    ASSERT_TRUE(defaults->setInteger(kNotificationsKey, 1));
    scan();
    EXPECT_THAT(shown, IsEmpty()) << "the leak passed over while off is not notified later";
    leak(6, "loud", 90);
    scan();
    EXPECT_THAT(summaries(), ElementsAre("Memory leak suspected"));
}

TEST_F(AlertNotifierTest, ALowBatteryUnpluggedIsNotifiedAndNeverWithoutABattery) {
    struct Case {
        const char* what;
        BatteryPMUState battery;
        bool notified;
    };
    // The limit is inclusive: 20% notifies and 21% does not. The unplugged cases leave isPluggedIn
    // at its default.
    const Case cases[] = {
        {"20% unplugged", {.chargePercent = 20}, true},
        {"21% unplugged", {.chargePercent = 21}, false},
        {"5% plugged in", {.isPluggedIn = true, .chargePercent = 5}, false},
        {"no battery (its fallback reads 0%)", {.chargePercent = 0, .isBatteryPresent = false}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        shown.clear();
        // Each case starts from a healthy battery, so the low charge set afterwards is a new
        // condition and isn't held back by the start-up grace.
        platform->battery = {.isPluggedIn = true, .chargePercent = 80};
        start();
        platform->battery = c.battery;
        loop->advance(std::chrono::seconds(2));
        if (c.notified) {
            EXPECT_THAT(shown, ElementsAre(Shown{"Battery low", "20% left, and the computer is not plugged in."}));
        } else {
            EXPECT_THAT(shown, IsEmpty());
        }
        // The notifier goes before the engine it refers to. Without these resets, the next start()
        // would replace the engine while the old notifier still existed.
        notifier.reset();
        engine.reset();
    }
}

// The escape byte and the newline each become U+FFFD (bytes EF BF BD), while the printable rest of
// the sequence, [2J, stays. PID 12 has no process entry, so its message starts with the PID
// instead of a name.
TEST_F(AlertNotifierTest, ProcessNamesAreShownWithoutControlCharactersAndUnknownOnesByPid) {
    start();
    leak(11, "a\x1b[2Jb\n", 55);
    platform->leaks.push_back({12, 51}); // not among the listed processes
    scan();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].body, "a\xEF\xBF\xBD[2Jb\xEF\xBF\xBD (PID 11) grew by 55 MB and is still growing.");
    EXPECT_EQ(shown[1].body, "PID 12 grew by 51 MB and is still growing.");
}

} // namespace
} // namespace corvane::ui
