// The settings file: value forms, damaged files, other processes writing it, concurrent writers.
#include "Engine/UserDefaults.h"
#include "ChildProcess.h"
#include "fakes/TempTree.h"

#include <glib.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

namespace corvane {
namespace {

using testing::ChildProcess;
using testing::runChild;
using testing::TempTree;

TEST(UserDefaultsTest, ValuesRoundTripAndKeysKeepEachOther) {
    TempTree home;
    FileUserDefaults defaults(home.root() / "nested" / "corvane" / "settings.ini");
    EXPECT_FALSE(defaults.integerForKey(kChargeLimitKey));
    EXPECT_FALSE(defaults.stringForKey(kMenuBarDisplayModeKey));
    ASSERT_TRUE(defaults.setInteger(kChargeLimitKey, 65));
    ASSERT_TRUE(defaults.setString(kMenuBarDisplayModeKey, "CPU %"));
    ASSERT_TRUE(defaults.setString("Odd.Value", " spaced; \"quoted\" = [x]\n second line"));
    EXPECT_EQ(defaults.integerForKey(kChargeLimitKey), 65);
    EXPECT_EQ(defaults.stringForKey(kMenuBarDisplayModeKey), "CPU %");
    EXPECT_EQ(defaults.stringForKey("Odd.Value"), " spaced; \"quoted\" = [x]\n second line");
    ASSERT_TRUE(defaults.setInteger(kChargeLimitKey, -7));
    EXPECT_EQ(defaults.integerForKey(kChargeLimitKey), -7);
}

TEST(UserDefaultsTest, UnusableContentReadsAsNothingStored) {
    struct Case {
        const char* what;
        std::string content;
    };
    for (const Case& c : {Case{"empty", ""}, Case{"binary", std::string("\x00\x01\x02garbage", 10)},
                          Case{"no group", "Corvane.ChargeLimitPercent=60\n"},
                          Case{"not UTF-8", "[Defaults]\nCorvane.ChargeLimitPercent=60\nx=\xff\xfe\n"},
                          Case{"string under the integer key", "[Defaults]\nCorvane.ChargeLimitPercent=sixty\n"},
                          Case{"number with unit", "[Defaults]\nCorvane.ChargeLimitPercent=60%\n"},
                          Case{"out of 64 bits", "[Defaults]\nCorvane.ChargeLimitPercent=99999999999999999999\n"}}) {
        TempTree home;
        home.write("settings.ini", c.content);
        FileUserDefaults defaults(home.root() / "settings.ini");
        EXPECT_FALSE(defaults.integerForKey(kChargeLimitKey)) << c.what;
        // Reading never removes or rewrites what is there.
        EXPECT_EQ(home.read("settings.ini"), c.content) << c.what;
    }
}

TEST(UserDefaultsTest, WritingOverACorruptFileKeepsACopyOfIt) {
    TempTree home;
    const std::string damaged = "[Defaults\n\x01garbage";
    home.write("settings.ini", damaged);
    FileUserDefaults defaults(home.root() / "settings.ini");
    ASSERT_TRUE(defaults.setString(kMenuBarDisplayModeKey, "RAM %"));
    EXPECT_EQ(defaults.stringForKey(kMenuBarDisplayModeKey), "RAM %");
    EXPECT_EQ(home.read("settings.ini.corrupt"), damaged);
}

TEST(UserDefaultsTest, UnwritableStoreReportsFailure) {
    TempTree home;
    home.write("blocker", "a file where the folder should be");
    FileUserDefaults defaults(home.root() / "blocker" / "settings.ini");
    EXPECT_FALSE(defaults.setInteger(kChargeLimitKey, 60));
    EXPECT_FALSE(defaults.integerForKey(kChargeLimitKey));
}

TEST(UserDefaultsTest, StandardFileFollowsTheConfigHome) {
    const char* savedXdg = std::getenv("XDG_CONFIG_HOME");
    const std::string saved = savedXdg ? savedXdg : "";
    ::setenv("XDG_CONFIG_HOME", "/tmp/somewhere", 1);
    EXPECT_EQ(standardSettingsFile(), "/tmp/somewhere/corvane/settings.ini");
    ::setenv("XDG_CONFIG_HOME", "relative/ignored", 1);
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] != '\0') {
        EXPECT_EQ(standardSettingsFile(), std::filesystem::path(home) / ".config/corvane/settings.ini");
    }
    if (savedXdg) {
        ::setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
    } else {
        ::unsetenv("XDG_CONFIG_HOME");
    }
}

TEST(UserDefaultsTest, CommandLineWritesAreReadByOtherProcesses) {
    TempTree home;
    const std::map<std::string, std::string> env{{"XDG_CONFIG_HOME", home.root().string()}};
    const auto set = runChild({CORVANE_EXECUTABLE, "charge-limit", "60"}, env);
    EXPECT_EQ(set.exitStatus, 0);
    EXPECT_EQ(set.output, "Hardware charge limit set to 60%.\n");
    EXPECT_EQ(runChild({CORVANE_EXECUTABLE, "menubar-metric", "mem"}, env).output,
              "Menu bar display metric set to: RAM %\n");

    FileUserDefaults defaults(home.root() / "corvane" / "settings.ini");
    EXPECT_EQ(defaults.integerForKey(kChargeLimitKey), 60);
    EXPECT_EQ(defaults.stringForKey(kMenuBarDisplayModeKey), "RAM %");
    // The next process reports the limit in force, not the controller's fresh default.
    EXPECT_EQ(runChild({CORVANE_EXECUTABLE, "charge-limit"}, env).output,
              "Current charge limit: 60%. Usage: Corvane charge-limit <50-100>\n");
    EXPECT_EQ(runChild({CORVANE_EXECUTABLE, "menubar-metric"}, env).output,
              "Current menu bar metric: RAM %. Options: watts, cpu, ram, battery\n");
}

bool parses(const std::filesystem::path& file) {
    GKeyFile* keys = g_key_file_new();
    const bool ok = g_key_file_load_from_file(keys, file.c_str(), G_KEY_FILE_NONE, nullptr);
    g_key_file_free(keys);
    return ok;
}

TEST(UserDefaultsTest, ConcurrentWritersLeaveAReadableFileAndLoseNoOnesKey) {
    TempTree home;
    const auto file = home.root() / "corvane" / "settings.ini";
    const std::string writer = std::string(CORVANE_TEST_HELPER_DIR) + "/core_settings_writer";
    constexpr int kWriters = 8;
    constexpr int kWrites = 200;
    std::vector<std::unique_ptr<ChildProcess>> children;
    for (int i = 0; i < kWriters; ++i) {
        children.push_back(std::make_unique<ChildProcess>(
            std::vector<std::string>{writer, file.string(), std::to_string(i), std::to_string(kWrites)}));
    }
    // Whenever the file exists while they write, it parses.
    int unreadable = 0;
    for (int i = 0; i < 300; ++i) {
        if (std::filesystem::exists(file) && !parses(file)) ++unreadable;
    }
    for (auto& child : children) {
        const auto status = child->wait(std::chrono::minutes(2));
        ASSERT_TRUE(status && WIFEXITED(*status));
        EXPECT_EQ(WEXITSTATUS(*status), 0);
    }
    EXPECT_EQ(unreadable, 0);

    // Each writer's last value survived every other writer's read-modify-write.
    FileUserDefaults defaults(file);
    for (int i = 0; i < kWriters; ++i) {
        EXPECT_EQ(defaults.integerForKey("Corvane.Writer" + std::to_string(i)), i * 1000 + kWrites - 1) << i;
    }
}

} // namespace
} // namespace corvane
