/*
 * Drives launch at login from the quoting helper up to the real program. Turning it on writes a
 * LaunchAgent property list and an XDG autostart entry, turning it off removes both, and the
 * status follows the autostart entry. The fixture points HOME and the XDG variables at a private
 * tree, so managers built in the test and child processes that inherit the environment work on the
 * same files. A fake runner records the launchctl calls where the manager is built here. What was
 * written is read back through GLib's parsers, independently of the code that wrote it.
 */
#include "CLI/AutostartCommand.h"
#include "CLI/CommandLineInterface.h"
#include "Platform/linux/PosixCommandRunner.h"
#include "Platform/linux/XdgAutostartLoginItem.h"
#include "Platform/linux/ProcessEnvironment.h"
#include "Platform/linux/XdgUserFolders.h"
#include "fakes/FakeEnvironment.h"
#include "Subsystems/LaunchAtLoginManager.h"
#include "ChildProcess.h"
#include "fakes/FakeCommandRunner.h"
#include "fakes/FolderSnapshot.h"
#include "fakes/ReachableCopy.h"

#include <gtest/gtest.h>

#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

using namespace corvane;
using corvane::testing::FakeCommandRunner;
using corvane::testing::RecordedCommand;
namespace fs = std::filesystem;

namespace {

// SetUp overrides these variables and TearDown restores them by walking this list, so a variable
// newly set in SetUp has to be added here too.
const char* const userVariables[] = {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME"};

// Reads in binary mode so that comparisons are byte for byte. A file that cannot be opened gives
// an empty string, not an error.
std::string readWhole(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The whole expected property list. The path must arrive already escaped for XML, because it is
// pasted in as it is, and the text ends without a newline.
std::string golden(const std::string& escapedPath) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
           "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
           "<plist version=\"1.0\">\n"
           "<dict>\n"
           "    <key>Label</key>\n"
           "    <string>com.corvane.app</string>\n"
           "    <key>ProgramArguments</key>\n"
           "    <array>\n"
           "        <string>" +
           escapedPath +
           "</string>\n"
           "    </array>\n"
           "    <key>RunAtLoad</key>\n"
           "    <true/>\n"
           "    <key>KeepAlive</key>\n"
           "    <false/>\n"
           "    <key>ProcessType</key>\n"
           "    <string>Interactive</string>\n"
           "</dict>\n"
           "</plist>";
}

// The texts of every <string> element, or none when GLib's parser rejects the document.
std::optional<std::vector<std::string>> markupStrings(const std::string& text) {
    // State shared by the parser callbacks: the texts found so far and whether the parser is
    // directly inside a string element.
    struct Collector {
        std::vector<std::string> strings;
        bool inString = false;
    } collector;
    // Zero-initialised so that the callbacks not set below stay null, which GLib takes as not
    // wanted. The lambdas capture nothing, since they must convert to C function pointers; the
    // collector reaches them as user data.
    GMarkupParser parser{};
    parser.start_element = [](GMarkupParseContext*, const gchar* name, const gchar**, const gchar**, gpointer data,
                              GError**) {
        auto* c = static_cast<Collector*>(data);
        c->inString = std::string(name) == "string";
        // The empty string is added at the opening tag, so an element without text still counts
        // and later indexes do not shift.
        if (c->inString) c->strings.emplace_back();
    };
    parser.end_element = [](GMarkupParseContext*, const gchar*, gpointer data, GError**) {
        static_cast<Collector*>(data)->inString = false;
    };
    parser.text = [](GMarkupParseContext*, const gchar* text, gsize length, gpointer data, GError**) {
        auto* c = static_cast<Collector*>(data);
        // The text comes with a length and no promise of a terminating zero. GLib has already
        // resolved entities, so &amp; arrives as &. Appending copes with content delivered in
        // several pieces.
        if (c->inString) c->strings.back().append(text, length);
    };
    GMarkupParseContext* context = g_markup_parse_context_new(&parser, G_MARKUP_DEFAULT_FLAGS, &collector, nullptr);
    // Ending the parse is what detects a document that stops with elements still open. It runs
    // only after the text itself was accepted.
    const bool ok = g_markup_parse_context_parse(context, text.data(), static_cast<gssize>(text.size()), nullptr) &&
                    g_markup_parse_context_end_parse(context, nullptr);
    g_markup_parse_context_free(context);
    if (!ok) return std::nullopt;
    return collector.strings;
}

// The program an Exec line starts, read the way GLib's launcher reads it.
std::optional<std::string> execProgram(const std::string& exec) {
    std::string unescaped;
    // First undoes the doubling of percent signs: at a pair, one is copied and the second skipped,
    // so /100%%/%%f becomes /100%/%f. Shell quoting is removed after this.
    for (std::size_t i = 0; i < exec.size(); ++i) {
        unescaped += exec[i];
        if (exec[i] == '%' && i + 1 < exec.size() && exec[i + 1] == '%') ++i;
    }
    gint argc = 0;
    gchar** argv = nullptr;
    if (!g_shell_parse_argv(unescaped.c_str(), &argc, &argv, nullptr)) return std::nullopt;
    std::optional<std::string> program;
    // More than one word gives no program, so a path with a space whose quoting was lost cannot
    // pass as its first word. The string is copied before the vector is freed.
    if (argc == 1) program = argv[0];
    g_strfreev(argv);
    return program;
}

// Gives the Exec value with the key file's own escapes undone but the command quoting still in
// place, which is what execProgram takes. A file that is missing or no key file, or an absent key,
// gives none.
std::optional<std::string> desktopExec(const fs::path& entry) {
    GKeyFile* file = g_key_file_new();
    std::optional<std::string> exec;
    if (g_key_file_load_from_file(file, entry.c_str(), G_KEY_FILE_NONE, nullptr)) {
        if (gchar* value = g_key_file_get_string(file, G_KEY_FILE_DESKTOP_GROUP, "Exec", nullptr)) {
            exec = value;
            g_free(value);
        }
    }
    g_key_file_free(file);
    return exec;
}

// Runs a validator when this machine has it; true when absent.
bool validatorAccepts(const std::string& tool, const std::vector<std::string>& args) {
    if (::access(tool.c_str(), X_OK) != 0) return true;
    PosixCommandRunner runner;
    const auto result = runner.run(tool, args, CaptureMode::mergedOutputAndError);
    // Output counts as a failure even with exit status 0, so warnings are caught as well as
    // errors. The tool's text goes into the test report.
    if (!result.succeeded() || !result.output.empty()) {
        ADD_FAILURE() << tool << ": " << result.output;
        return false;
    }
    return true;
}

// A private home with its XDG folders; the real environment comes back afterwards.
class LaunchAtLogin : public ::testing::Test {
public:
    void SetUp() override {
        for (const char* name : userVariables) {
            // A variable that was not set gets no map entry, which is how TearDown knows to unset
            // it instead of restoring an empty value.
            if (const char* value = std::getenv(name)) saved_[name] = value;
        }
        // A writable array, because mkdtemp replaces the X characters in place with the name it
        // chose.
        char pattern[] = "/tmp/corvane-login-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
        home = root / "home";
        data = root / "data";
        config = root / "config";
        // The data and config folders are left uncreated on purpose, so a test can see that
        // enabling makes them.
        fs::create_directories(home);
        // The program the autostart entry names: a real executable called corvane.
        standIn = root / "bin" / "corvane";
        fs::create_directories(standIn.parent_path());
        // The temporary stream closes at the end of the statement, so the script is complete
        // before its mode is changed.
        std::ofstream(standIn) << "#!/bin/sh\n";
        fs::permissions(standIn, fs::perms(0755));
        ::setenv("HOME", home.c_str(), 1);
        ::setenv("XDG_DATA_HOME", data.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    }
    void TearDown() override {
        for (const char* name : userVariables) {
            auto it = saved_.find(name);
            if (it != saved_.end())
                ::setenv(name, it->second.c_str(), 1);
            else
                ::unsetenv(name);
        }
        // With an error code the removal does not throw, so a failed clean-up cannot end the test
        // run.
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }

    // Builds a manager on the fixture's fake runner and the real environment. The executable
    // argument is the running program's path as the property list sees it; the autostart entry
    // names standIn whatever is passed. accountHome replaces the lookup of the account's home
    // folder.
    std::unique_ptr<LaunchAtLoginManager> manager(std::optional<std::string> executable = std::nullopt,
                                                  XdgUserFolders::HomeLookup accountHome = {}) {
        auto folders = std::make_shared<XdgUserFolders>(std::make_shared<ProcessEnvironment>(), accountHome);
        // Holds its own copy of the path, since the manager keeps the callable after this function
        // has returned.
        auto source = [executable] { return executable; };
        auto autostartExecutable = [this] { return std::optional<std::string>(standIn.string()); };
        return std::make_unique<LaunchAtLoginManager>(
            runner, std::make_shared<XdgAutostartLoginItem>(folders, autostartExecutable), folders, source);
    }

    fs::path plist() const { return data / "LaunchAgents" / "com.corvane.app.plist"; }
    fs::path entry() const { return config / "autostart" / "com.corvane.app.desktop"; }
    // Both files' folders there and empty, as each case of a table starts.
    void emptyFolders() const {
        // The old trees go first, so what an earlier row left, be it a file, folder, link or FIFO,
        // cannot affect the next one.
        std::error_code ignored;
        fs::remove_all(data, ignored);
        fs::remove_all(config, ignored);
        fs::create_directories(plist().parent_path());
        fs::create_directories(entry().parent_path());
    }

    // The tree as folderSnapshot shows it, less the lock that a change leaves in <config>/corvane.
    std::string snapshot() const {
        std::istringstream lines(corvane::testing::folderSnapshot(root));
        std::string kept;
        for (std::string line; std::getline(lines, line);) {
            // The match is tied to the start of the line, so
            // config/autostart/com.corvane.app.desktop is kept although its name also contains
            // corvane.
            if (line.rfind("config/corvane", 0) != 0) kept += line + "\n";
        }
        return kept;
    }

    // Shared by the managers a test creates, so recorded calls add up until clear() is called.
    std::shared_ptr<FakeCommandRunner> runner = std::make_shared<FakeCommandRunner>();
    fs::path root, home, data, config, standIn;
    // Names the user's launchctl domain, for example gui/1000 for user id 1000.
    const std::string uid = std::to_string(::getuid());

private:
    std::map<std::string, std::string> saved_;
};

} // namespace

TEST_F(LaunchAtLogin, EnableCreatesFoldersAndBothFiles) {
    auto m = manager("/work/build/corvane");
    // Checked before the first change: with neither folder present the status is simply off.
    EXPECT_FALSE(m->isLaunchAtStartupEnabled());
    const auto result = m->enableLaunchAtStartup();
    EXPECT_TRUE(result.success);
    EXPECT_EQ(result.message, "Launch at startup enabled via LaunchAgent and ServiceManagement.");
    // Outside an application bundle the installed location is named.
    const std::string text = readWhole(plist());
    EXPECT_EQ(text, golden(CORVANE_INSTALLED_EXECUTABLE));
    // The whole list is compared, so this also shows that a single command was run and that it was
    // given the property list's path.
    EXPECT_EQ(runner->calls(), (std::vector<RecordedCommand>{{"/bin/launchctl",
                                                              {"bootstrap", "gui/" + uid, plist().string()},
                                                              CaptureMode::mergedOutputAndError}}));
    ASSERT_TRUE(fs::is_regular_file(entry()));
    const auto exec = desktopExec(entry());
    ASSERT_TRUE(exec);
    // Goes through both layers of quoting and must give back the exact path of the executable the
    // entry was made for.
    EXPECT_EQ(execProgram(*exec), standIn.string());
    EXPECT_TRUE(m->isLaunchAtStartupEnabled());
    EXPECT_TRUE(markupStrings(text));
    EXPECT_TRUE(validatorAccepts("/usr/bin/xmllint", {"--noout", plist().string()}));
    EXPECT_TRUE(validatorAccepts("/usr/bin/desktop-file-validate", {entry().string()}));
}

TEST_F(LaunchAtLogin, EnableTwiceRewritesTheSameText) {
    auto m = manager();
    // A failing second bootstrap is ignored.
    EXPECT_TRUE(m->enableLaunchAtStartup().success);
    const std::string first = readWhole(plist());
    // From here on launchctl answers with exit status 5. The call must still report success, and
    // the rewritten file must match the first byte for byte.
    runner->answerPath("/bin/launchctl", FakeCommandRunner::output("Bootstrap failed: 5: Input/output error\n", 5));
    const auto second = m->enableLaunchAtStartup();
    EXPECT_TRUE(second.success);
    EXPECT_EQ(readWhole(plist()), first);
    EXPECT_EQ(runner->calls().size(), 2u);
    // No temporary files are left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(plist().parent_path()), fs::directory_iterator()), 1);
}

TEST_F(LaunchAtLogin, DisableRemovesBothAndAlwaysSucceeds) {
    // Booting out names the service by its label within the user's domain, whereas bootstrapping
    // names the file, so it works with no property list on disk.
    const std::vector<RecordedCommand> bootout = {
        {"/bin/launchctl", {"bootout", "gui/" + uid + "/com.corvane.app"}, CaptureMode::mergedOutputAndError}};
    auto m = manager();
    // Nothing enabled yet.
    auto result = m->disableLaunchAtStartup();
    EXPECT_TRUE(result.success);
    EXPECT_EQ(result.message, "Launch at startup disabled.");
    // The command is sent even though nothing was enabled; a service may still be loaded when its
    // files are gone.
    EXPECT_EQ(runner->calls(), bootout);

    ASSERT_TRUE(m->setLaunchAtStartup(true).success);
    // Drops the bootstrap call just recorded, so the same one-element list can be compared again.
    runner->clear();
    result = m->setLaunchAtStartup(false);
    EXPECT_EQ(result.message, "Launch at startup disabled.");
    EXPECT_EQ(runner->calls(), bootout);
    EXPECT_FALSE(fs::exists(plist()));
    EXPECT_FALSE(fs::exists(entry()));
    EXPECT_FALSE(m->isLaunchAtStartupEnabled());
}

TEST_F(LaunchAtLogin, OnlyAnAutostartEntryThatStartsCorvaneCountsAsEnabled) {
    // Nothing reads the property list at login here, so it alone does not make launch at login enabled.
    const std::string head = "[Desktop Entry]\nType=Application\nName=Corvane\n";
    // The quoted path is written straight after Exec= without key-file escaping, which works
    // because the standIn path contains no backslash.
    const std::string exec = "Exec=" + desktopEntryQuoted(standIn.string()) + "\n";
    struct Case {
        const char* name;
        // No value means no entry file at all, which differs from a file that is there but says
        // nothing useful.
        std::optional<std::string> entry;
        bool plistFile = false;
        bool entryAsLink = false; // the entry is a symlink to a file holding that text
        bool plistFolder = false;
    };
    // Each row must read as disabled, and most differ from a working entry in one respect. The row
    // with a link holds the very text that counts as enabled further down in a regular file, so
    // the kind of file alone decides it.
    const Case cases[] = {
        {"nothing", std::nullopt},
        {"only the property list", std::nullopt, true},
        {"a folder in place of the property list", std::nullopt, false, false, true},
        {"an empty entry", "[Desktop Entry]\n"},
        {"hidden", head + exec + "Hidden=true\n"},
        {"switched off", head + exec + "X-GNOME-Autostart-enabled=false\n"},
        {"not an application", "[Desktop Entry]\nType=Link\nName=Corvane\n" + exec},
        {"another program", head + "Exec=/bin/true\n"},
        {"a program that is not there", head + "Exec=\"" + (root / "gone/corvane").string() + "\"\n"},
        {"not a key file", std::string("\x01garbage\n")},
        {"a link to a working entry", head + exec, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        emptyFolders();
        if (c.entry) {
            // For the link row the text goes to a file outside the folders that emptyFolders
            // clears, and the entry's path becomes a link to it.
            const fs::path written = c.entryAsLink ? root / "elsewhere.desktop" : entry();
            std::ofstream(written) << *c.entry;
            if (c.entryAsLink) fs::create_symlink(written, entry());
        }
        // Writing an empty string still creates the file; its presence is what the row needs.
        if (c.plistFile) std::ofstream(plist()) << "";
        if (c.plistFolder) fs::create_directories(plist());
        // A new manager for each row, so the answer comes from the files and not from something an
        // earlier row left in memory.
        EXPECT_FALSE(manager()->isLaunchAtStartupEnabled());
    }
    // The entry Corvane writes counts, with the property list or without it.
    for (bool withPlist : {false, true}) {
        emptyFolders();
        // The positive control for the table above: the same head and Exec line as a regular file
        // must count as enabled.
        std::ofstream(entry()) << head + exec;
        if (withPlist) std::ofstream(plist()) << "";
        EXPECT_TRUE(manager()->isLaunchAtStartupEnabled()) << "with the property list: " << withPlist;
    }
}

TEST_F(LaunchAtLogin, ExecutablePathRuleAndEscaping) {
    struct Case {
        std::optional<std::string> running;
        std::string written; // as it appears in the file
        std::string meant;   // as an XML reader sees it
    };
    const std::string fallback = CORVANE_INSTALLED_EXECUTABLE;
    // The running path is used when it lies in a folder ending in .app, as the first two rows do.
    // /tmp/App/corvane shows that App without the dot is not enough, and the path with bytes 0xff
    // and 0xfe falls back despite its .app, since XML text could not hold it. The second row
    // covers the five characters that are escaped.
    const Case cases[] = {
        {"/Applications/Corvane.app/Contents/MacOS/Corvane", "/Applications/Corvane.app/Contents/MacOS/Corvane",
         "/Applications/Corvane.app/Contents/MacOS/Corvane"},
        {"/opt/R&D <x>/Corvane.app/bin/it's \"it\"", "/opt/R&amp;D &lt;x&gt;/Corvane.app/bin/it&apos;s &quot;it&quot;",
         "/opt/R&D <x>/Corvane.app/bin/it's \"it\""},
        {"/usr/bin/corvane", fallback, fallback},
        {"/opt/\xff\xfe.app/corvane", fallback, fallback}, // not UTF-8
        {"/tmp/App/corvane", fallback, fallback},
        {std::nullopt, fallback, fallback},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.running.value_or("(none)"));
        auto m = manager(c.running);
        // The rows enable over one another without clearing, so the file must be replaced in full:
        // a shorter path may not leave the tail of a longer one.
        ASSERT_TRUE(m->enableLaunchAtStartup().success);
        const std::string text = readWhole(plist());
        EXPECT_EQ(text, golden(c.written));
        const auto strings = markupStrings(text);
        ASSERT_TRUE(strings);
        // The three are the label, the program and the process type, in file order, so index 1 is
        // the path.
        ASSERT_EQ(strings->size(), 3u);
        EXPECT_EQ((*strings)[1], c.meant);
        EXPECT_TRUE(validatorAccepts("/usr/bin/xmllint", {"--noout", plist().string()}));
    }
}

TEST_F(LaunchAtLogin, UndeterminedFoldersFailClearlyAndChangeNothing) {
    struct Case {
        const char* name;
        bool dataSet;
        bool configSet;
        std::string enableMessage;
        std::string disableMessage;
    };
    // With neither folder known, the missing Library folder is reported. Once the data folder is
    // known, the config folder is the one that stops the call.
    const Case cases[] = {
        {"no home, no XDG folders", false, false,
         "Failed to write LaunchAgent plist: the user's Library folder could not be determined.",
         "Failed to disable launch at startup: the user's Library folder could not be determined."},
        {"only the data folder", true, false,
         "Failed to enable launch at startup: the user's config folder could not be determined.",
         "Failed to disable launch at startup: the user's config folder could not be determined."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ::unsetenv("HOME");
        if (c.dataSet)
            ::setenv("XDG_DATA_HOME", data.c_str(), 1);
        else
            ::unsetenv("XDG_DATA_HOME");
        if (c.configSet)
            ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
        else
            ::unsetenv("XDG_CONFIG_HOME");
        runner->clear();
        // The account lookup finds nothing, which closes the last fallback; otherwise the real
        // account's home folder would be used.
        auto m = manager("/x.app/corvane", [] { return std::optional<std::string>(); });
        EXPECT_FALSE(m->isLaunchAtStartupEnabled());
        const auto enabled = m->enableLaunchAtStartup();
        EXPECT_FALSE(enabled.success);
        EXPECT_EQ(enabled.message, c.enableMessage);
        const auto disabled = m->disableLaunchAtStartup();
        EXPECT_FALSE(disabled.success);
        EXPECT_EQ(disabled.message, c.disableMessage);
        // No command was sent by either call, so the folders are settled before launchctl is
        // involved.
        EXPECT_TRUE(runner->calls().empty());
        // In the second row the data folder is known, yet it must not be created: the missing
        // config folder has to be noticed before the property list is written.
        EXPECT_FALSE(fs::exists(data));
    }
}

namespace {

// <plist>, <entry>, <data> and <config> in a text stand for those paths.
std::string expand(std::string text, const std::map<std::string, std::string>& names) {
    for (const auto& [name, value] : names) {
        // The search goes on behind the inserted value, so a value that contains the name itself
        // is not expanded again and the loop ends.
        for (auto at = text.find(name); at != std::string::npos; at = text.find(name, at + value.size())) {
            text.replace(at, name.size(), value);
        }
    }
    return text;
}

} // namespace

TEST_F(LaunchAtLogin, FailuresUndoWhatTheCallDidAndTheStateAgreesWithTheFiles) {
    // Root passes permission bits, so things in the way make the writes fail here. Every file is left
    // as it was.
    struct Case {
        const char* name;
        bool enable;
        // Sets up the obstacle after the folders were emptied. It gets the fixture as a base-class
        // reference, which is why the fixture's members are public: protected ones could not be
        // reached that way from a test body.
        std::function<void(LaunchAtLogin&)> prepare;
        std::string message;
        bool enabledAfter;
    };
    const Case cases[] = {
        {"enable, a folder in place of the plist", true,
         [](LaunchAtLogin& t) { fs::create_directories(t.plist() / "keep"); },
         "Failed to write LaunchAgent plist: <plist>: Is a directory.", false},
        {"enable, a folder in place of the autostart entry", true,
         [](LaunchAtLogin& t) { fs::create_directories(t.entry() / "keep"); },
         "Failed to write autostart entry: <entry>: Is a directory.", false},
        {"enable over an old plist of mode 0600, the entry blocked", true,
         [](LaunchAtLogin& t) {
             // Old content with a mode of its own: when the entry then fails, the undo has to
             // bring back this file, not merely delete the new one.
             std::ofstream(t.plist()) << "old text";
             fs::permissions(t.plist(), fs::perms(0600));
             fs::create_directories(t.entry() / "keep");
         },
         "Failed to write autostart entry: <entry>: Is a directory.", false},
        // The undo puts back the link, never a copy of what it names.
        {"enable over a planted link, the entry blocked", true,
         [](LaunchAtLogin& t) {
             // The link's target is a separate file in the same tree, so the snapshot also covers
             // it, beside the link itself.
             std::ofstream(t.root / "secret") << "root:$6$hash:19000:0:99999:7:::\n";
             fs::permissions(t.root / "secret", fs::perms(0600));
             fs::create_symlink(t.root / "secret", t.plist());
             fs::create_directories(t.entry() / "keep");
         },
         "Failed to write autostart entry: <entry>: Is a directory.", false},
        {"enable over a FIFO in place of the plist", true,
         [](LaunchAtLogin& t) { ASSERT_EQ(::mkfifo(t.plist().c_str(), 0644), 0); },
         "Failed to write LaunchAgent plist: <plist>: not a regular file, so it was left as it is.", false},
        {"enable over a plist with a second name", true,
         [](LaunchAtLogin& t) {
             std::ofstream(t.root / "secret") << "precious";
             // The property list and the other file are now two names for one file. Writing in
             // place would change both, so the call has to refuse.
             fs::create_hard_link(t.root / "secret", t.plist());
         },
         "Failed to write LaunchAgent plist: <plist>: not this user's own file, so it was left as it is.", false},
        {"enable, a file in place of the config folder", true,
         [](LaunchAtLogin& t) {
             // A file where a folder is expected makes creating anything below it fail with "Not a
             // directory". The next row's emptyFolders removes it like a folder.
             fs::remove_all(t.config);
             std::ofstream(t.config) << "not a folder";
         },
         "Failed to enable launch at startup: <config>/corvane: Not a directory.", false},
        {"disable, a FIFO in place of the plist is not the plist", false,
         [](LaunchAtLogin& t) { ASSERT_EQ(::mkfifo(t.plist().c_str(), 0644), 0); }, "Launch at startup disabled.",
         false},
        {"disable, a folder in place of the plist is not the plist", false,
         [](LaunchAtLogin& t) { fs::create_directories(t.plist() / "keep"); }, "Launch at startup disabled.", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        emptyFolders();
        c.prepare(*this);
        runner->clear();
        // Taken after the obstacle is in place and before the call, so the comparison below
        // measures the call alone.
        const std::string before = snapshot();
        auto m = manager();
        const auto result = c.enable ? m->enableLaunchAtStartup() : m->disableLaunchAtStartup();
        EXPECT_EQ(result.message, expand(c.message, {{"<plist>", plist().string()},
                                                     {"<entry>", entry().string()},
                                                     {"<config>", config.string()}}));
        // Success is derived from the expected text: the messages of failing rows begin with
        // "Failed", so the table needs no separate column.
        EXPECT_EQ(result.success, c.message.rfind("Failed", 0) != 0);
        EXPECT_EQ(snapshot(), before);
        EXPECT_EQ(m->isLaunchAtStartupEnabled(), c.enabledAfter);
        // A failed enable loads nothing; disabling always boots out, as before.
        EXPECT_EQ(runner->calls().size(), c.enable ? 0u : 1u);
    }
}

TEST_F(LaunchAtLogin, ReadOnlyFoldersForAnOrdinaryUserKeepBothFilesOrNeither) {
    // Permission bits do not stop root, so the command runs as "nobody" there.
    const bool asRoot = ::geteuid() == 0;
    // 65534 is the customary id of nobody on Linux. An ordinary user keeps the own id, as
    // permission bits already apply there.
    const uid_t user = asRoot ? 65534 : ::geteuid();
    const std::map<std::string, std::string> environment{
        {"HOME", home.string()}, {"XDG_DATA_HOME", data.string()}, {"XDG_CONFIG_HOME", config.string()}};
    // The other user may have no access to the build folder, so a copy is run from a place that
    // user can reach.
    const corvane::testing::ReachableCopy executable(CORVANE_EXECUTABLE);
    ASSERT_FALSE(executable.path().empty());
    // Starts the helper with the user id, then the program and its words. The environment is
    // passed explicitly, so the child works in this test's folders.
    auto corvane = [&](const std::string& word) {
        return corvane::testing::runChild(
            {corvane::testing::helperPath("as_user"), std::to_string(user), executable.path(), "autostart", word},
            environment);
    };
    struct Case {
        const char* name;
        bool enabledBefore;
        fs::path readOnly;
        std::string word;
        std::string message;
        const char* statusAfter;
    };
    // Each row fails at one of the two files, yet both must end as they began. In the last row the
    // property list's folder is writable and only the entry resists, so the call may not leave the
    // property list removed.
    const Case cases[] = {
        {"enable, autostart folder read-only", false, entry().parent_path(), "on",
         "Failed to write autostart entry: <config>/autostart: Permission denied.", "Disabled"},
        {"disable, LaunchAgents folder read-only", true, plist().parent_path(), "off",
         "Failed to remove LaunchAgent plist: <plist>: Permission denied.", "ENABLED"},
        {"disable, autostart folder read-only", true, entry().parent_path(), "off",
         "Failed to remove autostart entry: <entry>: Permission denied.", "ENABLED"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        emptyFolders();
        // The folders were just made again by root, so for each row they must be handed to the
        // user; otherwise ownership, not the read-only mode, would cause the failure.
        if (asRoot) {
            for (const fs::path& path : {root, home, data, plist().parent_path(), config, entry().parent_path()}) {
                ASSERT_EQ(::chown(path.c_str(), user, user), 0);
            }
        }
        ::chmod(root.c_str(), 0755);
        if (c.enabledBefore) {
            const auto on = corvane("on");
            // The helper reports in its output when it cannot change the user. Without that change
            // the permission checks mean nothing, so the test is skipped.
            if (on.output == "cannot drop privileges\n") GTEST_SKIP() << "cannot drop privileges here";
            ASSERT_EQ(on.output, "Launch at startup enabled via LaunchAgent and ServiceManagement.\n");
        }
        // Creating and deleting names needs write permission on the folder, so 0555 blocks both
        // while reading still works. It comes after the "on" run, which needs to write, and is
        // lifted at the end so that the folders can be emptied again.
        ASSERT_EQ(::chmod(c.readOnly.c_str(), 0555), 0);
        const std::string before = snapshot();
        const auto run = corvane(c.word);
        if (run.output == "cannot drop privileges\n") GTEST_SKIP() << "cannot drop privileges here";
        EXPECT_EQ(run.output, expand(c.message, {{"<plist>", plist().string()},
                                                 {"<entry>", entry().string()},
                                                 {"<config>", config.string()}}) +
                                  "\n");
        EXPECT_EQ(snapshot(), before);
        // Asked in a separate process while the folder is still read-only, so the answer rests on
        // what the failed command left on disk.
        EXPECT_EQ(corvane("status").output, std::string("Launch at startup status: ") + c.statusAfter + "\n");
        ::chmod(c.readOnly.c_str(), 0755);
    }
}

TEST_F(LaunchAtLogin, PlantedSymlinksAreReplacedOrRemovedNeverFollowed) {
    const fs::path victim = root / "victim";
    const fs::path otherVictim = root / "other-victim";
    fs::create_directories(plist().parent_path());
    fs::create_directories(entry().parent_path());
    // Both files start as links to files with known content, each to its own target, so a write
    // through either link would show.
    for (const auto& [link, target] : {std::pair{plist(), victim}, std::pair{entry(), otherVictim}}) {
        std::ofstream(target) << "precious";
        fs::create_symlink(target, link);
    }
    auto m = manager();
    ASSERT_TRUE(m->enableLaunchAtStartup().success);
    EXPECT_EQ(readWhole(victim), "precious");
    EXPECT_EQ(readWhole(otherVictim), "precious");
    // symlink_status looks at the path itself, so this fails if the link is still there, even when
    // its target is a regular file.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(plist())));
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(entry())));
    EXPECT_EQ(readWhole(plist()), golden(CORVANE_INSTALLED_EXECUTABLE));

    // Removing a link takes the link away, not what it names.
    fs::remove(plist());
    fs::remove(entry());
    fs::create_symlink(victim, plist());
    fs::create_symlink(otherVictim, entry());
    ASSERT_TRUE(m->disableLaunchAtStartup().success);
    // A plain exists() follows links and would call a dangling one absent; this form proves that
    // the link itself is gone.
    EXPECT_FALSE(fs::exists(fs::symlink_status(plist())));
    EXPECT_FALSE(fs::exists(fs::symlink_status(entry())));
    EXPECT_EQ(readWhole(victim), "precious");
    EXPECT_EQ(readWhole(otherVictim), "precious");
    EXPECT_FALSE(m->isLaunchAtStartupEnabled());
}

TEST(XdgUserFolders, LookupRules) {
    struct Case {
        const char* name;
        std::optional<std::string> home, dataHome, configHome, account;
        std::optional<std::string> library, configuration;
    };
    // A usable XDG folder comes first, then HOME, then the account's home, and values that are
    // empty or relative are passed over. For example HOME "/h/" with an empty data folder gives
    // /h/.local/share, without a doubled slash. In the fourth row the two results come from
    // different sources.
    const Case cases[] = {
        {"XDG folders win", "/h", "/d", "/c", "/acct", "/d", "/c"},
        {"home fallback", "/h", std::nullopt, std::nullopt, "/acct", "/h/.local/share", "/h/.config"},
        {"empty and relative XDG ignored", "/h/", "", "rel/c", "/acct", "/h/.local/share", "/h/.config"},
        {"account home when HOME unset", std::nullopt, std::nullopt, "/c", "/acct", "/acct/.local/share", "/c"},
        {"relative HOME ignored", "h", std::nullopt, std::nullopt, "/acct", "/acct/.local/share", "/acct/.config"},
        {"empty HOME ignored", "", std::nullopt, std::nullopt, "/acct", "/acct/.local/share", "/acct/.config"},
        {"nothing known", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto environment = std::make_shared<corvane::testing::FakeEnvironment>();
        // A row without a value stands for an unset variable, which is kept apart from one set to
        // the empty string.
        environment->put("HOME", c.home);
        environment->put("XDG_DATA_HOME", c.dataHome);
        environment->put("XDG_CONFIG_HOME", c.configHome);
        XdgUserFolders folders(environment, [&c] { return c.account; });
        EXPECT_EQ(folders.libraryFolder(), c.library);
        EXPECT_EQ(folders.configFolder(), c.configuration);
    }
}

TEST(XdgAutostartLoginItem, ExecQuotingRoundTrips) {
    struct Case {
        std::string path;
        std::string quoted;
    };
    // Inside the double quotes a quote, backtick, dollar sign or backslash gets a backslash before
    // it and a percent sign is doubled; the last row's characters stay as they are. So /100%/%f is
    // written as /100%%/%%f.
    const Case cases[] = {
        {"/usr/bin/corvane", "\"/usr/bin/corvane\""}, {"/opt/My Apps/corvane", "\"/opt/My Apps/corvane\""},
        {"/a\"b`c$d\\e", "\"/a\\\"b\\`c\\$d\\\\e\""}, {"/100%/%f", "\"/100%%/%%f\""},
        {"/it's;&|<>*?", "\"/it's;&|<>*?\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(desktopEntryQuoted(c.path), c.quoted);
        // The expected text is also decoded, so a mistake in the table itself would be noticed and
        // not just a difference from the table.
        EXPECT_EQ(execProgram(c.quoted), c.path);
    }
}

TEST_F(LaunchAtLogin, AutostartEntryNamesAnAwkwardPathExactly) {
    // One path with a space, quotes, a percent sign, a dollar sign and a backslash. The backslash
    // also has a meaning in key files, so this tests both layers of escaping through a real file.
    const std::string awkward = (root / "My \"Apps\"/100%/$x\\y/corvane").string();
    fs::create_directories(fs::path(awkward).parent_path());
    // The program has to exist under the awkward name, since an entry for a missing program does
    // not count as enabled.
    fs::copy_file(standIn, awkward);
    auto folders = std::make_shared<XdgUserFolders>(std::make_shared<ProcessEnvironment>());
    XdgAutostartLoginItem item(folders, [&] { return std::optional<std::string>(awkward); });
    EXPECT_EQ(item.status(), LoginItemStatus::notRegistered);
    ASSERT_TRUE(item.registerService());
    EXPECT_EQ(item.status(), LoginItemStatus::enabled);
    const auto exec = desktopExec(entry());
    ASSERT_TRUE(exec);
    EXPECT_EQ(execProgram(*exec), awkward);
    EXPECT_TRUE(validatorAccepts("/usr/bin/desktop-file-validate", {entry().string()}));
    EXPECT_TRUE(item.unregisterService());
    EXPECT_EQ(item.status(), LoginItemStatus::notRegistered);
    // A path that is not UTF-8 cannot be written into the entry at all.
    XdgAutostartLoginItem latin1(folders, [] { return std::optional<std::string>("/opt/caf\xe9/corvane"); });
    // The refusal must come before anything is written; the entry was removed just above, so its
    // absence afterwards proves that.
    const OperationResult refused = latin1.registerService();
    EXPECT_FALSE(refused);
    EXPECT_EQ(refused.message, "the executable's path is not UTF-8 text");
    EXPECT_FALSE(fs::exists(entry()));
}

TEST_F(LaunchAtLogin, CommandWords) {
    struct Case {
        std::vector<std::string> args;
        std::string output;
    };
    const std::string on = "Launch at startup enabled via LaunchAgent and ServiceManagement.\n";
    const std::string off = "Launch at startup disabled.\n";
    // The rows run in order on the same files, so a status row shows what the rows before it did.
    // Capital letters make no difference and a further argument is ignored. An empty word gets the
    // usage text, whereas no word at all gets the status.
    const Case cases[] = {
        {{}, "Launch at startup is currently: Disabled\nTo toggle: Corvane autostart on / Corvane autostart off\n"},
        {{"status"}, "Launch at startup status: Disabled\n"},
        {{"ON"}, on},
        {{"status"}, "Launch at startup status: ENABLED\n"},
        {{}, "Launch at startup is currently: ENABLED\nTo toggle: Corvane autostart on / Corvane autostart off\n"},
        {{"enable"}, on},
        {{"True"}, on},
        {{"off"}, off},
        {{"Disable"}, off},
        {{"false", "extra"}, off},
        {{"yes"}, "Usage: Corvane autostart [on|off|status]\n"},
        {{""}, "Usage: Corvane autostart [on|off|status]\n"},
    };
    auto m = manager();
    // The command gets a way to reach the manager rather than the manager itself; here it hands
    // out the one instance the rows share.
    auto source = [&]() -> LaunchAtLoginManager& { return *m; };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.empty() ? "(none)" : c.args[0]);
        std::ostringstream out;
        runAutostartCommand(source, c.args, out);
        EXPECT_EQ(out.str(), c.output);
    }
}

TEST_F(LaunchAtLogin, RealExecutableWritesAWorkingEntry) {
    // The agent's own files in the private home, through the program a user runs.
    PosixCommandRunner real;
    // Both words must lead to the same command. The second pass begins with a status of Disabled
    // because the first ended with "off".
    for (const char* word : {"autostart", "start-at-login"}) {
        SCOPED_TRACE(word);
        auto status = real.run(CORVANE_EXECUTABLE, {word, "status"}, CaptureMode::standardOutput);
        EXPECT_EQ(status.output, "Launch at startup status: Disabled\n");
        auto on = real.run(CORVANE_EXECUTABLE, {word, "on"}, CaptureMode::standardOutput);
        EXPECT_EQ(on.output, "Launch at startup enabled via LaunchAgent and ServiceManagement.\n");
        EXPECT_EQ(on.exitStatus, 0);
        EXPECT_EQ(readWhole(plist()), golden(CORVANE_INSTALLED_EXECUTABLE));
        const auto exec = desktopExec(entry());
        ASSERT_TRUE(exec);
        // The two files name different programs here: the property list has the installed
        // location, while the entry has the executable that ran, with links in its path resolved.
        EXPECT_EQ(execProgram(*exec), fs::canonical(CORVANE_EXECUTABLE).string());
        EXPECT_TRUE(validatorAccepts("/usr/bin/xmllint", {"--noout", plist().string()}));
        EXPECT_TRUE(validatorAccepts("/usr/bin/desktop-file-validate", {entry().string()}));
        status = real.run(CORVANE_EXECUTABLE, {word, "status"}, CaptureMode::standardOutput);
        EXPECT_EQ(status.output, "Launch at startup status: ENABLED\n");
        auto off = real.run(CORVANE_EXECUTABLE, {word, "off"}, CaptureMode::standardOutput);
        EXPECT_EQ(off.output, "Launch at startup disabled.\n");
        EXPECT_FALSE(fs::exists(plist()));
        EXPECT_FALSE(fs::exists(entry()));
    }
}

TEST_F(LaunchAtLogin, ConcurrentOnAndOffLeaveBothFilesOrNeitherAndTheStatusSaysWhich) {
    // Real processes racing each other in the private home (the fixture's environment is theirs).
    constexpr int kPairs = 150;
    int disagreeing = 0;
    int wrongStatus = 0;
    for (int i = 0; i < kPairs; ++i) {
        // Both processes are started before the output of either is read, so their work can
        // overlap and either may finish last. The files are not cleared between pairs, so the race
        // also begins from the state the previous one left.
        corvane::testing::ChildProcess on({CORVANE_EXECUTABLE, "autostart", "on"});
        corvane::testing::ChildProcess off({CORVANE_EXECUTABLE, "autostart", "off"});
        const std::string onOutput = on.readAll();
        const std::string offOutput = off.readAll();
        ASSERT_TRUE(on.wait() && off.wait());
        // Both must report success whichever wins; the loser's change is simply overtaken.
        ASSERT_EQ(onOutput, "Launch at startup enabled via LaunchAgent and ServiceManagement.\n");
        ASSERT_EQ(offOutput, "Launch at startup disabled.\n");
        const bool plistThere = fs::exists(fs::symlink_status(plist()));
        const bool entryThere = fs::exists(fs::symlink_status(entry()));
        // Having both files or neither is correct, since the winner is not known. One without the
        // other means that the two changes were interleaved.
        if (plistThere != entryThere) ++disagreeing;
        // The status is asked for in every tenth pair, from 0 to 140 and so 15 times, which keeps
        // the number of extra processes small. Both children have ended by then, so the files hold
        // still.
        if (i % 10 == 0) {
            const auto status = corvane::testing::runChild({CORVANE_EXECUTABLE, "autostart", "status"}).output;
            if (status != std::string("Launch at startup status: ") + (entryThere ? "ENABLED" : "Disabled") + "\n") {
                ++wrongStatus;
            }
        }
    }
    EXPECT_EQ(disagreeing, 0);
    EXPECT_EQ(wrongStatus, 0);
}
