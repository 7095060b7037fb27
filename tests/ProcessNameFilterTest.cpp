// The threads tab's filter: case-insensitive, whole-character substring matching of process names.
#include "UI/Views/ProcessNameFilter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>

namespace corvane::ui {
namespace {

// Checks the filter first on single pairs of search text and process name, then on whole process
// lists. Each MatchCase becomes one parameterized test that builds a ProcessNameFilter from the
// search text and asks it about the name. The later tests call filteredProcesses and look at which
// entries remain and in what order, including for very long and random search texts. No state
// passes between the tests.
struct MatchCase {
    const char* name;
    std::string search;
    std::string processName;
    bool matches;
};

class ProcessNameFilterTest : public ::testing::TestWithParam<MatchCase> {};

TEST_P(ProcessNameFilterTest, MatchesAsListed) {
    const auto& param = GetParam();
    EXPECT_EQ(ProcessNameFilter(param.search).matches(param.processName), param.matches)
        << "search '" << param.search << "' in '" << param.processName << "'";
}

// Case folding makes straße and STRASSE equal, and composed and decomposed forms of é match each
// other. A hit has to cover whole characters, so cafe does not find Café, and an emoji is not
// found inside a joined sequence or under a skin tone. Invalid bytes are treated as U+FFFD: the
// lone byte FF finds a name holding that character. The last argument turns each name field into a
// test name, so the names must be unique and keep to letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProcessNameFilterTest,
    ::testing::Values(
        MatchCase{"UpperCaseFindsMixedCase", "SAFARI", "Safari", true}, MatchCase{"InnerPart", "fari", "Safari", true},
        MatchCase{"MixedCaseSearch", "cHrOmE hElPeR", "Google Chrome Helper", true},
        MatchCase{"NoMatch", "firefox", "Safari", false}, MatchCase{"SpaceNeedsASpace", " ", "Safari", false},
        MatchCase{"SpaceFindsASpace", " ", "Google Chrome", true},
        MatchCase{"NoTrimming", "Helper ", "Chrome Helper", false},
        MatchCase{"EmptyMatchesEverything", "", "anything", true}, MatchCase{"EmptyMatchesAnEmptyName", "", "", true},
        MatchCase{"SearchLongerThanName", "Safari Web Content", "Safari", false},
        MatchCase{"SharpSFoldsToDoubleS", "STRASSE", "Straße", true},
        MatchCase{"DoubleSFindsSharpS", "straße", "STRASSE", true}, MatchCase{"GreekFinalSigma", "ΟΔΟΣ", "οδος", true},
        MatchCase{"CyrillicCase", "ПРИВЕТ", "привет-daemon", true},
        MatchCase{"ComposedFindsDecomposed", "caf\u00e9", "Cafe\u0301 Server", true},
        MatchCase{"DecomposedFindsComposed", "CAFE\u0301", "caf\u00e9", true},
        MatchCase{"BaseLetterIsNotItsAccentedForm", "cafe", "Caf\u00e9", false},
        MatchCase{"BaseLetterBeforeAMarkThatDoesNotCompose", "q", "q\u0301", false},
        MatchCase{"RightToLeft", "\u05e9\u05dc\u05d5\u05dd", "app \u05e9\u05dc\u05d5\u05dd", true},
        MatchCase{"RightToLeftNoMatch", "\u05e9\u05dc\u05d5\u05dd", "app \u05d1\u05d9\u05ea", false},
        MatchCase{"ArabicPart", "\u0644\u0627\u0645", "\u0633\u0644\u0627\u0645", true},
        MatchCase{"WholeEmoji", "\U0001F680", "rocket \U0001F680 launcher", true},
        MatchCase{"NotPartOfAJoinedEmoji", "\U0001F468", "\U0001F468\u200D\U0001F469\u200D\U0001F467", false},
        MatchCase{"JoinedEmojiWhole", "\U0001F468\u200D\U0001F469\u200D\U0001F467",
                  "family \U0001F468\u200D\U0001F469\u200D\U0001F467", true},
        MatchCase{"NotTheBaseOfASkinTone", "\U0001F44D", "\U0001F44D\U0001F3FD", false},
        MatchCase{"InvalidSearchIsRepaired", std::string("\xff"), "bad \xEF\xBF\xBD name", true},
        MatchCase{"InvalidSearchFindsNothingElse", std::string("\xff\xfe"), "Safari", false},
        MatchCase{"InvalidNameIsRepaired", "BAD", std::string("bad\xff"), true},
        MatchCase{"OnlyNULsNameNothing", std::string(1, '\0'), "Safari", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FilteredProcessesTest, KeepsTheEngineOrderAndLooksOnlyAtNames) {
    // The pids are in neither ascending nor descending order, and the names are not alphabetical
    // either, so sorting by one of them would break the expected 30, 10, 20, 1234.
    const std::vector<ProcessFootprint> processes = {{.pid = 30, .name = "Safari"},
                                                     {.pid = 10, .name = "kernel_task"},
                                                     {.pid = 20, .name = "Safari Web Content"},
                                                     {.pid = 1234, .name = "launchd"}};
    auto pids = [](const std::vector<ProcessFootprint>& list) {
        std::vector<Pid> out;
        for (const auto& process : list) out.push_back(process.pid);
        return out;
    };
    EXPECT_THAT(pids(filteredProcesses(processes, "")), ::testing::ElementsAre(30, 10, 20, 1234));
    EXPECT_THAT(pids(filteredProcesses(processes, "safari")), ::testing::ElementsAre(30, 20));
    // The pid is not searched.
    EXPECT_TRUE(filteredProcesses(processes, "1234").empty());
    EXPECT_TRUE(filteredProcesses(processes, "nothing like it").empty());
}

TEST(FilteredProcessesTest, HugeAndRandomSearchTextsEndWithAnAnswer) {
    const std::vector<ProcessFootprint> processes(25, ProcessFootprint{.pid = 1, .name = std::string(64, 'a')});
    // Longer than any name: nothing matches, whatever its length.
    EXPECT_TRUE(filteredProcesses(processes, std::string(1 << 20, 'a')).empty());
    // A search exactly as long as the name still matches, and all 25 identical entries are kept,
    // so duplicates are not merged.
    EXPECT_EQ(filteredProcesses(processes, std::string(64, 'A')).size(), 25u);

    // The fixed seed repeats the same texts on each run with a given standard library, so the
    // round number printed on a failure is enough to find the text again.
    std::mt19937 random(11);
    std::uniform_int_distribution<int> byte(0, 255);
    // Starts at 1, so the text is never empty and the call to front() below is valid.
    std::uniform_int_distribution<int> length(1, 48);
    std::size_t matched = 0;
    for (int round = 0; round < 2000; ++round) {
        std::string search(static_cast<std::size_t>(length(random)), '\0');
        // Drawing from all byte values yields NULs and broken UTF-8 as well as plain letters.
        for (char& c : search) c = static_cast<char>(byte(random));
        // The text is both the search and the first name, so any repair of invalid bytes applies
        // to both sides alike and the entry should still be found.
        const std::vector<ProcessFootprint> named = {{.pid = 2, .name = search}, {.pid = 3, .name = "Safari"}};
        const auto shown = filteredProcesses(named, search);
        matched += shown.size();
        // A text always finds itself unless it names nothing (it starts with a NUL).
        if (search.front() != '\0') {
            EXPECT_FALSE(shown.empty()) << round;
        }
    }
    // Keeps the loop from passing without a single match, as it would if the check above were
    // skipped in each round.
    EXPECT_GT(matched, 0u);
}

} // namespace
} // namespace corvane::ui
