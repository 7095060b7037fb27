/*
 * Tests the command line at three levels: the parsing helpers called directly,
 * CommandLineInterface run in process on string streams, and the built executable started as a
 * child. The in-process runs use an interface with empty services, so they are limited to help,
 * unknown words and an empty command line. The child runs go through runExecutable, which waits
 * for the process and hands back its exit status with both output streams. Two of them also set
 * LD_DEBUG, so the captured standard error then holds the dynamic loader's report, and the tests
 * search that text to learn which libraries were loaded and where a symbol was bound.
 */
#include "CLI/ArgumentParsing.h"
#include "CLI/CommandLineInterface.h"
#include "ChildProcess.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

using namespace corvane;

// Both parsers take the same syntax, an optional sign followed by decimal digits and nothing else,
// but differ in range. 2147483648 is one above the 32-bit maximum, so parsePid gives nothing while
// parsePercent still returns it; one above the 64-bit maximum fails in both. Neither applies a
// meaning to the number: -5 comes back as -5, and a percentage above 100 is not refused here.
TEST(ArgumentParsing, PidAndPercentRules) {
    struct Case {
        const char* text;
        std::optional<std::int64_t> pid;
        std::optional<std::int64_t> percent;
    };
    const Case cases[] = {
        {"42", 42, 42},
        {"+42", 42, 42},
        {"-5", -5, -5},
        {"007", 7, 7},
        {"", std::nullopt, std::nullopt},
        {"+", std::nullopt, std::nullopt},
        {"-", std::nullopt, std::nullopt},
        {"12.5", std::nullopt, std::nullopt},
        {"80%", std::nullopt, std::nullopt},
        {" 42", std::nullopt, std::nullopt},
        {"42 ", std::nullopt, std::nullopt},
        {"abc", std::nullopt, std::nullopt},
        {"+-1", std::nullopt, std::nullopt},
        {"0x10", std::nullopt, std::nullopt},
        {"2147483647", 2147483647, 2147483647},
        {"-2147483648", -2147483648LL, -2147483648LL},
        {"2147483648", std::nullopt, 2147483648LL},
        {"9223372036854775807", std::nullopt, 9223372036854775807LL},
        {"-9223372036854775808", std::nullopt, INT64_MIN},
        {"9223372036854775808", std::nullopt, std::nullopt},
        {"\xd9\xa3", std::nullopt, std::nullopt}, // Arabic-Indic digit three is not a decimal digit here
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto pid = parsePid(c.text);
        EXPECT_EQ(pid.has_value(), c.pid.has_value());
        // Presence was compared above, so a mismatch is already reported; the guard keeps an empty
        // optional from being dereferenced.
        if (pid && c.pid) {
            EXPECT_EQ(*pid, *c.pid);
        }
        EXPECT_EQ(parsePercent(c.text), c.percent);
    }
}

// Lower-casing has to reach beyond ASCII, and a byte that is not UTF-8 must not stop the letters
// before it from being changed.
TEST(ArgumentParsing, UnicodeLowercase) {
    EXPECT_EQ(lowercased("STATUS"), "status");
    EXPECT_EQ(lowercased("Road-Warrior"), "road-warrior");
    EXPECT_EQ(lowercased("TURBO\xC3\x89"), "turbo\xC3\xA9"); // É → é
    EXPECT_EQ(lowercased("AB\xFF"), "ab\xFF");               // invalid UTF-8 keeps its bytes
}

namespace {

// No service at all: help and an unknown word reach none (an empty one would throw).
CommandLineInterface withoutServices() { return CommandLineInterface(Services{}, nullptr); }

// Puts a program path in front because run expects the whole argument vector, and returns what was
// written. The result of run is passed on through `recognised` when the caller gives a pointer.
std::string runCommand(std::vector<std::string> args, bool* recognised = nullptr) {
    args.insert(args.begin(), "/usr/bin/corvane");
    std::ostringstream out;
    const bool ok = withoutServices().run(args, out);
    if (recognised) *recognised = ok;
    return out.str();
}

} // namespace

// Compares the whole text, so a change in wording or column spacing has to be made here as well.
// The case of the help word does not matter, and the words after it are ignored.
TEST(CommandLine, HelpTextExactly) {
    const std::string expected =
        "Corvane - Menubar Apple Silicon Corvane\n"
        "Usage:\n"
        "  Corvane                         Launch Menubar GUI\n"
        "  Corvane status                  Dump real-time status across all 7 kernel subsystems\n"
        "  Corvane preset <name>           Apply optimization preset (balanced, road-warrior, gaming, dev, ludicrous)\n"
        "  Corvane throttle <pid>          Pin process to E-cores and throttle I/O (PRIO_DARWIN_BG)\n"
        "  Corvane unthrottle <pid>        Restore process priority\n"
        "  Corvane pwm <pid> <percent>     Cap process using PWM duty-cycle modulation (e.g. 20)\n"
        "  Corvane reclaim-vms             Reclaim RAM live from Linux / Docker VMs via virtio-balloon\n"
        "  Corvane reclaim-vms --give-back Give ballooned VMs all their memory back\n"
        "  Corvane zero-dark-wake <on|off> Enable/disable zero dark-wake clamshell sleep (tcpkeepalive 0)\n"
        "  Corvane awdl <gate|ungate>      Gate AWDL radio to eliminate Wi-Fi latency spikes\n"
        "  Corvane autostart <on|off>      Enable/disable launch at login / system startup\n"
        "  Corvane purge                   Purge inactive memory caches\n";
    for (const char* word : {"help", "-h", "--help", "HELP", "--Help"}) {
        SCOPED_TRACE(word);
        bool recognised = false;
        EXPECT_EQ(runCommand({word, "extra", "ignored"}, &recognised), expected);
        EXPECT_TRUE(recognised);
    }
}

// Two spellings of one command share a number, as profile and preset both give 2, and 0 means the
// word is no command. The whole word must match apart from its case: "statu" and "status " with a
// trailing space give 0, while "-H" gives 13 just as "-h" does.
TEST(CommandLine, RecognitionTable) {
    struct Case {
        const char* word;
        int order;
    };
    const Case cases[] = {
        {"status", 1},
        {"STATUS", 1},
        {"Status", 1},
        {"profile", 2},
        {"preset", 2},
        {"PRESET", 2},
        {"throttle", 3},
        {"unthrottle", 4},
        {"pwm", 5},
        {"reclaim-vms", 6},
        {"zero-dark-wake", 7},
        {"awdl", 8},
        {"purge", 9},
        {"charge-limit", 10},
        {"menubar-metric", 11},
        {"autostart", 12},
        {"start-at-login", 12},
        {"help", 13},
        {"-h", 13},
        {"--help", 13},
        {"turbo", 0},
        {"", 0},
        {"statu", 0},
        {"status ", 0},
        {"-help", 0},
        {"reclaim_vms", 0},
        {"-H", 13},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.word);
        EXPECT_EQ(CommandLineInterface::recognise(c.word), c.order);
    }
}

// The unknown word is echoed as typed except for characters that could drive the terminal: escape,
// bell and newline become U+FFFD, the bytes EF BF BD. In the row starting with \xff, the invalid
// byte gives one replacement and C2 9B, the encoded control character U+009B, gives another, which
// leaves a harmless "2J".
TEST(CommandLine, UnknownCommandIsNamedOnStandardErrorWithStatusTwo) {
    struct Case {
        std::vector<std::string> arguments;
        int status;
        std::string error;
    };
    const std::string tail = ". Run 'corvane help' for the list.\n";
    // The literals ending in "2J" are split because a hex escape swallows the hex digits after it:
    // \x9b2 would be read as one escape.
    const Case cases[] = {
        {{"corvane", "stauts"}, 2, "Unknown command: stauts" + tail},
        {{"corvane", "nonsense", "1", "2"}, 2, "Unknown command: nonsense" + tail},
        {{"corvane", "Turbo"}, 2, "Unknown command: Turbo" + tail}, // shown as typed, not lower-cased
        {{"corvane", ""}, 2, "Unknown command: " + tail},
        {{"corvane", "\x1b]0;owned\x07x\nsecond line"},
         2,
         "Unknown command: \xEF\xBF\xBD]0;owned\xEF\xBF\xBDx\xEF\xBF\xBDsecond line" + tail},
        {{"corvane", "\xff\xc2\x9b"
                     "2J"},
         2,
         "Unknown command: \xEF\xBF\xBD\xEF\xBF\xBD"
         "2J" +
             tail},
        {{"corvane", "HELP"}, 0, ""},
        {{"corvane"}, 0, ""}, // no command at all is the agent's business, not an error
    };
    for (const auto& c : cases) {
        // The last row holds just the program name, so there is no second argument to show for it.
        SCOPED_TRACE(c.arguments.size() > 1 ? c.arguments[1] : "(none)");
        std::ostringstream out, err;
        EXPECT_EQ(withoutServices().runWithExitStatus(c.arguments, out, err), c.status);
        EXPECT_EQ(err.str(), c.error);
        // A rejected command must leave standard output empty, so that a script reading it gets no
        // stray text. The rows with status 0 are exempt because help prints there.
        if (c.status != 0) {
            EXPECT_EQ(out.str(), "");
        }
    }
}

namespace {

// The status stays at -1 when the child could not be started or was ended by a signal, a value no
// exit status can take, since those run from 0 to 255.
struct Captured {
    int status = -1;
    std::string out, err;
};

// Runs the built executable (or `program`) with stdout and stderr in files of a private folder, with
// `extraEnvironment` replacing or adding variables, and reaps it.
Captured runExecutable(const std::vector<std::string>& arguments,
                       const std::map<std::string, std::string>& extraEnvironment = {},
                       std::string program = CORVANE_EXECUTABLE) {
    Captured result;
    // mkdtemp writes the chosen name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char folder[] = "/tmp/corvane-cli-XXXXXX";
    if (::mkdtemp(folder) == nullptr) return result;
    const std::string outPath = std::string(folder) + "/out", errPath = std::string(folder) + "/err";
    // The streams go to files because the parent reads nothing until the child has ended. With
    // pipes, a long loader report could fill the buffer and leave both processes waiting for each
    // other.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // By convention the first argument is the program itself; the caller's arguments follow it.
    std::vector<std::string> argv = {program};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const corvane::testing::ChildEnvironment environment(extraEnvironment);
    if (const pid_t pid = corvane::testing::spawnChild(argv, actions, environment.data()); pid > 0) {
        int status = 0;
        // A signal may interrupt the wait. Giving up then would leave the child unreaped, and its
        // files might be read before it had finished writing.
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
        // The exit code has a meaning just for a normal exit, so a child ended by a signal keeps
        // the -1.
        if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
    }
    posix_spawn_file_actions_destroy(&actions);
    // Reads the file as raw bytes. One that was not created, because the child did not start,
    // gives an empty string.
    const auto slurp = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    result.out = slurp(outPath);
    result.err = slurp(errPath);
    // The overload with an error code does not throw, so a folder that cannot be removed does not
    // fail the calling test.
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return result;
}

} // namespace

// Repeats the rejection through a real process, which also shows that the status and the cleaned
// text get out of main unchanged.
TEST(CommandLine, BuiltExecutableRejectsAnUnknownCommand) {
    const Captured run = runExecutable({"stauts"});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "Unknown command: stauts. Run 'corvane help' for the list.\n");
    const Captured escape = runExecutable({"\x1b[2J"});
    EXPECT_EQ(escape.status, 2);
    EXPECT_EQ(escape.err, "Unknown command: \xEF\xBF\xBD[2J. Run 'corvane help' for the list.\n");
    const Captured help = runExecutable({"help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.err, "");
    // Searching backwards from position 0 can match at the very start alone, so this is a "begins
    // with" test.
    EXPECT_EQ(help.out.rfind("Corvane - Menubar Apple Silicon Corvane\n", 0), 0u);
}

// The command line must stay cheap and work without a display: the display toolkit is loaded only
// by the agent, from its own module.
TEST(CommandLine, BuiltCommandLineLoadsNoDisplayToolkit) {
    // With LD_DEBUG=files the glibc loader lists on standard error the libraries it opens.
    const Captured run = runExecutable({"help"}, {{"LD_DEBUG", "files"}});
    ASSERT_EQ(run.status, 0);
    // Proves that the loader reported at all. Without it, an empty report would satisfy the two
    // checks for absence below.
    ASSERT_NE(run.err.find("libc.so"), std::string::npos) << "the loader reported nothing: " << run.err;
    EXPECT_EQ(run.err.find("libgtk-3"), std::string::npos);
    EXPECT_EQ(run.err.find("libgdk-3"), std::string::npos);
}

// The agent's module carries no core of its own: loading it binds its calls into the core to the
// executable's, so every process-wide instance (the engine's among them) exists once in the agent.
// Without a display the agent stops right after loading the module, which binds every symbol then.
TEST(CommandLine, AgentModuleBindsToTheExecutablesCore) {
    // LD_DEBUG=bindings makes the loader write a line for each symbol it binds, naming the file
    // that uses the symbol and the file that provides it.
    const Captured run = runExecutable({}, {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"LD_DEBUG", "bindings"}});
    EXPECT_EQ(run.status, 1);
    const std::string module =
        (std::filesystem::path(CORVANE_EXECUTABLE).parent_path() / "libcorvane-agent.so").string();
    // This is the mangled name of corvane::CorvaneEngine::shared(), in the quotes the loader
    // prints around it: a backquote before and an apostrophe after.
    const std::string symbol = "normal symbol `_ZN7corvane13CorvaneEngine6sharedEv'";
    std::vector<std::string> bindings;
    std::istringstream lines(run.err);
    for (std::string line; std::getline(lines, line);) {
        // A line reads "binding file USER [0] to PROVIDER [0]: normal symbol ...". Keeping what
        // follows " to " leaves text that begins with the provider's path.
        if (line.find("binding file " + module + " ") != std::string::npos && line.find(symbol) != std::string::npos) {
            bindings.push_back(line.substr(line.find(" to ") + 4));
        }
    }
    // Must stop the test on failure, since the first element is read below. The report can be very
    // long, so the message shows its first 2000 characters.
    ASSERT_EQ(bindings.size(), 1u) << "the module's use of CorvaneEngine::shared was bound " << bindings.size()
                                   << " times:\n"
                                   << run.err.substr(0, 2000);
    // If the module had a copy of the engine that it used itself, its own path would stand here
    // instead of the executable's.
    EXPECT_EQ(bindings[0].rfind(std::string(CORVANE_EXECUTABLE) + " [0]: ", 0), 0u) << bindings[0];
}

TEST(CommandLine, AgentWithoutItsModuleSaysSoAndFails) {
    char folder[] = "/tmp/corvane-module-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    // The copy stands alone in a fresh folder, so the module that normally sits beside the
    // executable is not there.
    const std::filesystem::path copy = std::filesystem::path(folder) / "corvane";
    std::filesystem::copy_file(CORVANE_EXECUTABLE, copy);
    // DISPLAY is given a value so that the failure under test is the module's and not an absent
    // display; the message checked below confirms which one it was.
    const Captured run = runExecutable({}, {{"DISPLAY", ":0"}}, copy.string());
    std::filesystem::remove_all(folder);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("[Corvane] Cannot load the menu bar agent (libcorvane-agent.so)"), std::string::npos)
        << run.err;
}
