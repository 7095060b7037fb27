// The privileged helper's verbs: what a request may hold, and what each verb does on a fixture tree.
#include "Helper/HelperVerbs.h"
#include "Platform/linux/LinuxPrivilegedActions.h"
#include "ChildProcess.h"
#include "fakes/FakeCommandRunner.h"
#include "fakes/TempTree.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

namespace corvane {
namespace {

using namespace helper;
using testing::FakeCommandRunner;
using testing::TempTree;

// Exercises the helper's verbs at three depths: which word lists parse, what an accepted request
// writes, and how a request gets from the application to the helper. parseRequest returns a
// variant holding a Request or a refusal text, and runRequest carries out the Request below the
// given Roots, so the fixture tests read and write a temporary tree instead of the host's sys and
// proc. The LinuxPrivilegedActions tests put a fake command runner in place of real launches, then
// check the recorded call and the message made from its answer. Only the executable test starts
// the built helper.
struct ParseCase {
    std::vector<std::string> words;
    bool accepted;
};

TEST(PrivilegedHelperTest, RequestsHoldOnlyCheckedWords) {
    // Refused rows sit close to accepted ones, so each shows where a limit lies. 0 and 101 fall
    // just outside the range 1 to 100, 6O ends in a letter, and 0060 is in range but has leading
    // zeros. A name of 33 characters is refused, as are names that hold a slash or a space, start
    // with a dash or are just two dots. Too few words, too many words and no words at all are
    // refused too.
    const ParseCase cases[] = {
        {{"charge-limit", "BAT0", "60"}, true},
        {{"charge-limit", "BAT0", "100"}, true},
        {{"charge-limit", "BAT0", "1"}, true},
        {{"charge-limit", "BAT0", "0"}, false},
        {{"charge-limit", "BAT0", "101"}, false},
        {{"charge-limit", "BAT0", "-5"}, false},
        {{"charge-limit", "BAT0", "6O"}, false},
        {{"charge-limit", "BAT0", "0060"}, false},
        {{"charge-limit", "../BAT0", "60"}, false},
        {{"charge-limit", "BAT0/..", "60"}, false},
        {{"charge-limit", "..", "60"}, false},
        {{"charge-limit", "-BAT0", "60"}, false},
        {{"charge-limit", "BAT 0", "60"}, false},
        {{"charge-limit", std::string(33, 'B'), "60"}, false},
        {{"charge-limit", "BAT0"}, false},
        {{"charge-limit", "BAT0", "60", "extra"}, false},
        {{"wakeup", "net", "eth0", "disabled"}, true},
        {{"wakeup", "ieee80211", "phy0", "enabled"}, true},
        {{"wakeup", "block", "sda", "disabled"}, false},
        {{"wakeup", "net", "eth0", "on"}, false},
        {{"wol", "eth0", "d"}, true},
        {{"wol", "eth0", "pumbagf"}, true},
        {{"wol", "eth0", "s"}, false},
        {{"wol", "eth0", "gg"}, false},
        {{"wol", "eth0", ""}, false},
        {{"wowlan", "phy0", "disable"}, true},
        {{"wowlan", "phy0", "enable", "magic-packet", "disconnect"}, true},
        {{"wowlan", "phy0", "enable"}, false},
        {{"wowlan", "phy0", "enable", "tcp:/etc/passwd"}, false},
        {{"p2p", "phy0", "stop"}, true},
        {{"p2p", "phy0", "start"}, true},
        {{"p2p", "phy0", "down"}, false},
        {{"platform-profile", "low-power"}, true},
        {{"platform-profile", "Low-Power"}, false},
        {{"platform-profile", "-x"}, false},
        {{"platform-profile", "/sys/power/state"}, false},
        {{"drop-caches"}, true},
        {{"drop-caches", "3"}, false},
        {{"sh", "-c", "id"}, false},
        {{}, false},
    };
    for (const auto& c : cases) {
        // Brackets keep word boundaries visible in a failure: a name with a space shows as [BAT
        // 0], and an empty word as [].
        std::string shown;
        for (const auto& word : c.words) shown += "[" + word + "]";
        const auto parsed = parseRequest(c.words);
        // Only the alternative held by the variant is compared, so the wording of a refusal can
        // change without touching this table.
        EXPECT_EQ(std::holds_alternative<Request>(parsed), c.accepted) << shown;
    }
}

TEST(PrivilegedHelperTest, ThresholdWritesKeepTheStartBelowTheEnd) {
    struct Case {
        // Empty for a battery without a start threshold; then the end is the sole write.
        std::optional<long> oldStart;
        long newEnd;
        std::vector<ThresholdWrite> writes;
    };
    // The flag in a write is true for the start threshold and false for the end. The start moves
    // only when it is not already below the new end, and it moves first, so it is below the end
    // after each write. For 75 and 60 the start becomes 60 - 5 = 55 before the end becomes 60;
    // writing 60 first would leave 75 above it. Equal values count as a conflict, and for an end
    // of 2 the result 2 - 5 = -3 is raised to 0.
    const Case cases[] = {
        {std::nullopt, 60, {{false, 60}}},
        {50, 60, {{false, 60}}},
        {0, 100, {{false, 100}}},
        {75, 60, {{true, 55}, {false, 60}}},
        {60, 60, {{true, 55}, {false, 60}}},
        {3, 2, {{true, 0}, {false, 2}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(chargeThresholdWrites(c.oldStart, c.newEnd), c.writes) << c.oldStart.value_or(-1) << "->" << c.newEnd;
    }
}

// GoogleTest builds a new fixture object for each test, so no test sees files another one wrote.
class HelperVerbTest : public ::testing::Test {
protected:
    // Must stay declared before roots, whose initializer calls tree.root(): members are
    // initialized in declaration order.
    TempTree tree;
    Roots roots{tree.root() / "sys", tree.root() / "proc", ""};

    // Takes a request through both stages, parsing and running. A parse refusal returns with the
    // prefix "refused: ", so it cannot pass for one of the verb's own messages that the tests
    // compare exactly.
    OperationResult run(const std::vector<std::string>& words) {
        const auto parsed = parseRequest(words);
        if (const auto* refusal = std::get_if<std::string>(&parsed)) return {false, "refused: " + *refusal};
        return runRequest(std::get<Request>(parsed), roots);
    }
    // An absent value leaves its file out altogether, which is how a battery without that
    // threshold looks to the verb.
    void battery(const std::string& name, std::optional<int> start, std::optional<int> end) {
        tree.writeLine("sys/class/power_supply/" + name + "/type", "Battery");
        if (start)
            tree.writeLine("sys/class/power_supply/" + name + "/charge_control_start_threshold",
                           std::to_string(*start));
        if (end)
            tree.writeLine("sys/class/power_supply/" + name + "/charge_control_end_threshold", std::to_string(*end));
    }
    std::string value(const std::string& relative) { return tree.read(relative); }
};

TEST_F(HelperVerbTest, ChargeLimitWritesTheThresholdsOfAnExistingBatteryOnly) {
    // The start of 75 lies above the requested 60, so this one request has to change both files.
    battery("BAT0", 75, 80);
    EXPECT_TRUE(run({"charge-limit", "BAT0", "60"}).success);
    EXPECT_EQ(value("sys/class/power_supply/BAT0/charge_control_end_threshold"), "60");
    EXPECT_EQ(value("sys/class/power_supply/BAT0/charge_control_start_threshold"), "55");

    battery("BAT1", std::nullopt, std::nullopt);
    EXPECT_EQ(run({"charge-limit", "BAT1", "60"}).message, "BAT1 has no charge threshold");
    // This supply does have an end threshold file, so it is the type Mains, not a missing file,
    // that gets it refused.
    tree.writeLine("sys/class/power_supply/AC/type", "Mains");
    tree.writeLine("sys/class/power_supply/AC/charge_control_end_threshold", "100");
    EXPECT_EQ(run({"charge-limit", "AC", "60"}).message, "no battery AC");
    // The trailing newline comes from writeLine and shows that the file is untouched: a value
    // written by the verb reads back without one.
    EXPECT_EQ(value("sys/class/power_supply/AC/charge_control_end_threshold"), "100\n");
    EXPECT_EQ(run({"charge-limit", "BAT9", "60"}).message, "no battery BAT9");
}

TEST_F(HelperVerbTest, WakeupAndProfileActOnlyOnWhatTheSystemLists) {
    tree.writeLine("sys/class/net/eth0/device/power/wakeup", "enabled");
    EXPECT_TRUE(run({"wakeup", "net", "eth0", "disabled"}).success);
    EXPECT_EQ(value("sys/class/net/eth0/device/power/wakeup"), "disabled");
    // Writing the type file creates the br0 directory without a wakeup file, which gives a
    // different refusal from eth9, which has no directory at all.
    tree.writeLine("sys/class/net/br0/type", "1");
    EXPECT_EQ(run({"wakeup", "net", "br0", "disabled"}).message, "br0 has no wake setting");
    EXPECT_EQ(run({"wakeup", "net", "eth9", "disabled"}).message, "no device eth9");

    // Has to run before the two profile files are created below, since it expects the refusal for
    // a platform without them.
    EXPECT_EQ(run({"platform-profile", "balanced"}).message, "no platform profile");
    tree.writeLine("sys/firmware/acpi/platform_profile", "balanced");
    tree.writeLine("sys/firmware/acpi/platform_profile_choices", "low-power balanced performance");
    EXPECT_TRUE(run({"platform-profile", "low-power"}).success);
    EXPECT_EQ(value("sys/firmware/acpi/platform_profile"), "low-power");
    // A well-formed word that passes the parser; it is refused because the choices file does not
    // list it.
    EXPECT_EQ(run({"platform-profile", "quiet"}).message, "the platform has no profile quiet");
}

TEST_F(HelperVerbTest, WirelessVerbsNeedTheirPhyAndTheTool) {
    EXPECT_EQ(run({"p2p", "phy0", "stop"}).message, "no wireless phy phy0");
    // The file brings the phy0 directory into being, so the same request now gets past the device
    // check and stops at the missing tool.
    tree.writeLine("sys/class/ieee80211/phy0/index", "0");
    EXPECT_EQ(run({"p2p", "phy0", "stop"}).message, "iw is not installed");
    EXPECT_EQ(run({"wowlan", "phy0", "disable"}).message, "iw is not installed");
    EXPECT_EQ(run({"wol", "eth7", "d"}).message, "no interface eth7");
    // The phy80211 entry below the interface is what marks it as wireless, and the wol verb
    // refuses such an interface.
    tree.writeLine("sys/class/net/wlan0/phy80211/index", "0");
    EXPECT_EQ(run({"wol", "wlan0", "d"}).message, "wlan0 is wireless");
}

TEST_F(HelperVerbTest, DropCachesWritesOne) {
    tree.writeLine("proc/sys/vm/drop_caches", "0");
    EXPECT_TRUE(run({"drop-caches"}).success);
    EXPECT_EQ(value("proc/sys/vm/drop_caches"), "1");
}

// The helper executable itself: refuses a malformed request with exit 2, and never runs as a user.
TEST(PrivilegedHelperExecutableTest, RefusesMalformedRequestsAndOrdinaryUsers) {
    const std::string helper = privilegedHelperPath();
    // Stops the test here, since a missing helper would otherwise show up below as a puzzling exit
    // status.
    ASSERT_EQ(::access(helper.c_str(), X_OK), 0) << helper;
    // Root sends only malformed requests, because a well-formed one would act on the host. An
    // ordinary user can send a valid verb, as the helper turns the user away with status 1,
    // distinct from the 2 of a malformed request.
    if (::geteuid() == 0) {
        const auto bad = testing::runChild({helper, "charge-limit", "BAT0", "/etc/passwd"}, {});
        EXPECT_EQ(bad.exitStatus, 2);
        const auto none = testing::runChild({helper}, {});
        EXPECT_EQ(none.exitStatus, 2);
    } else {
        EXPECT_EQ(testing::runChild({helper, "drop-caches"}, {}).exitStatus, 1);
    }
}

struct PkexecCase {
    CommandResult answer;
    bool success;
    std::string message;
};

TEST(LinuxPrivilegedActionsTest, PkexecOutcomesAreReportedAsSuch) {
    TempTree tree;
    // Empty files are enough: the fake runner executes neither, and they only have to be found as
    // installed programs.
    tree.write("pkexec", "");
    tree.write("corvane-helper", "");
    std::filesystem::permissions(tree.root() / "pkexec", std::filesystem::perms::owner_all);
    std::filesystem::permissions(tree.root() / "corvane-helper", std::filesystem::perms::owner_all);
    const std::string pkexec = (tree.root() / "pkexec").string();
    const std::string helperPath = (tree.root() / "corvane-helper").string();
    // Statuses 126 and 127 become messages about authorisation, while status 1 passes on the
    // helper's own output without its final newline. An answer whose first field is false has no
    // exit status and means that the launch itself failed.
    const PkexecCase cases[] = {
        {{true, 0, ""}, true, ""},
        {{true, 127, "Error executing command as another user: Not authorized\n"}, false, "not authorised"},
        {{true, 126, ""}, false, "not authorised (the request was dismissed)"},
        {{true, 1, "BAT0 end threshold refused 101: Invalid argument\n"},
         false,
         "BAT0 end threshold refused 101: Invalid argument"},
        {{false, std::nullopt, ""}, false, "pkexec could not be started"},
    };
    for (const auto& c : cases) {
        // A new runner for each case keeps the count of recorded calls at exactly one.
        auto runner = std::make_shared<FakeCommandRunner>();
        runner->setDefault(c.answer);
        LinuxPrivilegedActions actions(runner, false, helperPath, pkexec);
        const auto result = actions.perform({"charge-limit", "BAT0", "60"});
        EXPECT_EQ(result.success, c.success) << c.message;
        EXPECT_EQ(result.message, c.message);
        // An assertion rather than an expectation, because the next lines index the first call.
        ASSERT_EQ(runner->calls().size(), 1u);
        EXPECT_EQ(runner->calls()[0].launchPath, pkexec);
        // The helper's path comes first and the request's words follow as separate arguments,
        // unchanged and in order.
        EXPECT_THAT(runner->calls()[0].arguments, ::testing::ElementsAre(helperPath, "charge-limit", "BAT0", "60"));
    }
    auto runner = std::make_shared<FakeCommandRunner>();
    EXPECT_EQ(LinuxPrivilegedActions(runner, false, helperPath, pkexec + "-missing").perform({"drop-caches"}).message,
              "pkexec is not installed");
    EXPECT_EQ(LinuxPrivilegedActions(runner, false, helperPath + "-missing", pkexec).perform({"drop-caches"}).message,
              "the privileged helper is not installed (" + helperPath + "-missing)");
    // Both missing programs were noticed before any launch.
    EXPECT_TRUE(runner->calls().empty());
}

TEST(LinuxPrivilegedActionsTest, AsRootTheVerbRunsInProcessWithItsChecks) {
    TempTree tree;
    tree.writeLine("sys/class/power_supply/BAT0/type", "Battery");
    tree.writeLine("sys/class/power_supply/BAT0/charge_control_end_threshold", "100");
    auto runner = std::make_shared<FakeCommandRunner>();
    LinuxPrivilegedActions actions(runner, true, "", "", Roots{tree.root() / "sys", tree.root() / "proc", ""});
    EXPECT_TRUE(actions.perform({"charge-limit", "BAT0", "70"}).success);
    EXPECT_EQ(tree.read("sys/class/power_supply/BAT0/charge_control_end_threshold"), "70");
    // 170 is beyond the limit of 100, so running in process does not skip the range check.
    EXPECT_FALSE(actions.perform({"charge-limit", "BAT0", "170"}).success);
    EXPECT_TRUE(runner->calls().empty());
}

} // namespace
} // namespace corvane
