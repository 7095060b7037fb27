// What reaches the terminal from outside (arguments, stored values) through the built command: no control
// or bidirectional control character, and nothing longer than a line.
#include "ChildProcess.h"
#include "Models/Utf8Text.h"
#include "fakes/TempTree.h"

#include <gtest/gtest.h>

#include <string>

namespace corvane {
namespace {

using testing::runChild;
using testing::TempTree;

// Neither ESC, BEL nor another C0 control but the line ends, nor any bidirectional control.
bool plainLines(const std::string& text) {
    for (unsigned char c : text) {
        if ((c < 0x20 && c != '\n') || c == 0x7F) return false;
    }
    for (const char* control :
         {"\u202A", "\u202B", "\u202C", "\u202D", "\u202E", "\u2066", "\u2067", "\u2068", "\u2069"}) {
        if (text.find(control) != std::string::npos) return false;
    }
    return true;
}

TEST(TerminalText, ArgumentsAndStoredValuesAreShownSafely) {
    TempTree home;
    const std::string R = "\xEF\xBF\xBD";
    // A stored value just under the settings file's limit, full of escape sequences.
    std::string stored;
    while (stored.size() < 900000) stored += "\x1B]0;pwned\x07\u202Eevil ";
    home.write("corvane/settings.ini", "[Defaults]\nCorvane.MenuBarDisplayMode=" + stored + "\n");
    const std::map<std::string, std::string> env{{"XDG_CONFIG_HOME", home.root().string()}};
    struct Case {
        std::vector<std::string> args;
        std::string output;
    };
    const Case cases[] = {
        {{"preset", "\x1B]0;pwned\x07"},
         "Unknown preset '" + R + "]0;pwned" + R + "'. Choices: balanced, road-warrior, gaming, dev, ludicrous.\n"},
        {{"preset", "\u202Eevil"},
         "Unknown preset '" + R + "evil'. Choices: balanced, road-warrior, gaming, dev, ludicrous.\n"},
        {{"\u202Eevil.exe"}, "Unknown command: " + R + "evil.exe. Run 'corvane help' for the list.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0]);
        std::vector<std::string> argv{"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1", CORVANE_EXECUTABLE};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const auto run = runChild(argv, env);
        EXPECT_EQ(run.output, c.output);
        EXPECT_TRUE(plainLines(run.output));
    }
    // The stored value, cut to a line and with every escape replaced.
    const auto metric = runChild({CORVANE_EXECUTABLE, "menubar-metric"}, env).output;
    const std::string prefix = "Current menu bar metric: ";
    ASSERT_EQ(metric.rfind(prefix, 0), 0u) << metric.substr(0, 200);
    EXPECT_TRUE(plainLines(metric));
    const std::string shown = metric.substr(prefix.size(), metric.find(". Options:") - prefix.size());
    EXPECT_EQ(displayWidth(shown), kDisplayableColumns);
    EXPECT_EQ(shown.substr(0, 3 * R.size() + 8), R + "]0;pwned" + R + R);
    EXPECT_EQ(shown.substr(shown.size() - 3), "\u2026");
}

} // namespace
} // namespace corvane
