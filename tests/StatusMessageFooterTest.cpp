// The line that shows what the last action said: when it shows, how, and for how long.
#include "UI/Views/StatusMessageFooter.h"
#include "fakes/EngineOnFakes.h"

#include <gmock/gmock.h>

namespace corvane::ui {
namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

// Checks the footer builder in two ways: a table of cases passes it a message, a write time and a
// clock reading, and a second fixture runs it on an engine built on fakes. The present time is an
// argument, so no test has to sleep to age a message. A case holds the message's age, from which
// the test derives the write time; a case without an age passes no write time at all. The engine
// test takes the write time from the engine and adds seconds to it.
struct FooterCase {
    const char* name;
    std::string message;
    std::optional<std::chrono::milliseconds> age; // none: never written
    bool shown;
    NamedColor tint;
};

class StatusMessageFooterTest : public ::testing::TestWithParam<FooterCase> {};

TEST_P(StatusMessageFooterTest, ShownForFiveSecondsInItsColour) {
    const auto& param = GetParam();
    // A fixed instant, 100 s after the clock's epoch, leaves room to subtract the largest age in
    // the table, 60 s.
    const Steady::time_point now = Steady::time_point(100s);
    std::optional<Steady::time_point> writtenAt;
    if (param.age) writtenAt = now - *param.age;
    const auto footer = statusMessageFooter(param.message, writtenAt, now);
    ASSERT_EQ(footer.has_value(), param.shown);
    // A hidden footer has no node to look into, and the check above has already settled whether it
    // should be hidden.
    if (!footer) return;
    EXPECT_EQ(footer->kind, NodeKind::text);
    EXPECT_EQ(footer->text, param.message);
    // Heard when it appears: the user who pressed a control with a screen reader learns its outcome.
    EXPECT_EQ(footer->modifiers.accessibility.role, AccessibleRole::notice);
    EXPECT_EQ(footer->modifiers.foreground, color(param.tint));
    EXPECT_FALSE(footer->modifiers.singleLine); // a preset's failures follow its line: all of it is read
}

// The time limit is exclusive: 4999 ms still shows, 5000 ms does not. Red depends on how the
// message starts, capital letter included, so a "Failed" further on or a small "failed" stays
// secondary. For a case that is not shown the tint is not compared.
INSTANTIATE_TEST_SUITE_P(
    Cases, StatusMessageFooterTest,
    ::testing::Values(FooterCase{"JustWritten", "Charge limit set to 70%.", 0ms, true, NamedColor::secondary},
                      FooterCase{"AlmostFiveSeconds", "Charge limit set to 70%.", 4999ms, true, NamedColor::secondary},
                      FooterCase{"FiveSecondsIsGone", "Charge limit set to 70%.", 5000ms, false, NamedColor::secondary},
                      FooterCase{"LongGone", "Charge limit set to 70%.", 60s, false, NamedColor::secondary},
                      FooterCase{"NeverWritten", "Ready", std::nullopt, false, NamedColor::secondary},
                      FooterCase{"Empty", "", 0ms, false, NamedColor::secondary},
                      FooterCase{"FailureIsRed", "Failed to write LaunchAgent plist: denied", 1s, true,
                                 NamedColor::red},
                      FooterCase{"FailedOnlyAtTheStart", "Nothing Failed here", 1s, true, NamedColor::secondary},
                      FooterCase{"CaseMatters", "failed quietly", 1s, true, NamedColor::secondary}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StatusMessageFooterText, ControlCharactersInAMessageStayOnOneLine) {
    const auto now = Steady::now();
    const auto footer = statusMessageFooter("line one\nline two", now, now);
    ASSERT_TRUE(footer.has_value());
    // The newline is replaced by U+FFFD, three bytes in UTF-8, so the two words stay apart.
    EXPECT_EQ(footer->text, "line one\xEF\xBF\xBDline two");
}

class EngineStatusFooterTest : public testing::EngineOnFakes {};

TEST_F(EngineStatusFooterTest, FollowsTheEnginesLastMessageAndTheNextOneReplacesIt) {
    start();
    // The start-up text is no action's message.
    EXPECT_FALSE(statusMessageFooter(*engine, Steady::now()).has_value());
    engine->setStatusMessage("Preset: Balanced Applied.");
    // Offsets count from the engine's own stamp, so 1 s and 5 s are exact however slowly the test
    // runs.
    const auto written = *engine->statusMessageTime();
    EXPECT_EQ(statusMessageFooter(*engine, written + 1s)->text, "Preset: Balanced Applied.");
    EXPECT_FALSE(statusMessageFooter(*engine, written + 5s).has_value());
    engine->setStatusMessage("Failed to apply.");
    const auto footer = statusMessageFooter(*engine, *engine->statusMessageTime() + 4s);
    ASSERT_TRUE(footer.has_value());
    EXPECT_EQ(footer->text, "Failed to apply.");
    EXPECT_EQ(footer->modifiers.foreground, color(NamedColor::red));

    // A preset whose step failed keeps its own words first, and is red all the same; one that held is not.
    platform->sleepRadioAnswer = {false, "No Wi-Fi peer-to-peer device on this machine."};
    engine->applyPreset(CorvanePreset::lowLatencyGaming);
    // The text starts with "Preset:", so the red here cannot come from the message's first word as
    // it does above.
    const auto failedPreset = statusMessageFooter(*engine, *engine->statusMessageTime());
    ASSERT_TRUE(failedPreset.has_value());
    EXPECT_EQ(failedPreset->text,
              "Preset: Low Latency Shield Engaged (AWDL Gated). No Wi-Fi peer-to-peer device on this machine.");
    EXPECT_EQ(failedPreset->modifiers.foreground, color(NamedColor::red));
    platform->sleepRadioAnswer = {true, "ok"};
    // The same preset with a radio step that now succeeds: the earlier failure must not keep the
    // footer red.
    engine->applyPreset(CorvanePreset::lowLatencyGaming);
    EXPECT_EQ(statusMessageFooter(*engine, *engine->statusMessageTime())->modifiers.foreground,
              color(NamedColor::secondary));
}

} // namespace
} // namespace corvane::ui
