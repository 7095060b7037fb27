#include "CLI/AutostartCommand.h"
#include "CLI/CommandLineInterface.h"
#include "Platform/linux/PosixCommandRunner.h"
#include "Platform/linux/XdgAutostartLoginItem.h"
#include "Platform/linux/XdgUserFolders.h"
#include "Subsystems/LaunchAtLoginManager.h"
#include "fakes/FakeCommandRunner.h"

#include <gtest/gtest.h>

#include <glib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

using namespace corvane;
using corvane::testing::FakeCommandRunner;
using corvane::testing::RecordedCommand;
namespace fs = std::filesystem;

namespace {

const char* const userVariables[] = {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME"};

std::string readWhole(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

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
    struct Collector {
        std::vector<std::string> strings;
        bool inString = false;
    } collector;
    GMarkupParser parser{};
    parser.start_element = [](GMarkupParseContext*, const gchar* name, const gchar**, const gchar**, gpointer data,
                              GError**) {
        auto* c = static_cast<Collector*>(data);
        c->inString = std::string(name) == "string";
        if (c->inString) c->strings.emplace_back();
    };
    parser.end_element = [](GMarkupParseContext*, const gchar*, gpointer data, GError**) {
        static_cast<Collector*>(data)->inString = false;
    };
    parser.text = [](GMarkupParseContext*, const gchar* text, gsize length, gpointer data, GError**) {
        auto* c = static_cast<Collector*>(data);
        if (c->inString) c->strings.back().append(text, length);
    };
    GMarkupParseContext* context = g_markup_parse_context_new(&parser, G_MARKUP_DEFAULT_FLAGS, &collector, nullptr);
    const bool ok = g_markup_parse_context_parse(context, text.data(), static_cast<gssize>(text.size()), nullptr) &&
                    g_markup_parse_context_end_parse(context, nullptr);
    g_markup_parse_context_free(context);
    if (!ok) return std::nullopt;
    return collector.strings;
}

// The program an Exec line starts, read the way GLib's launcher reads it.
std::optional<std::string> execProgram(const std::string& exec) {
    std::string unescaped;
    for (std::size_t i = 0; i < exec.size(); ++i) {
        unescaped += exec[i];
        if (exec[i] == '%' && i + 1 < exec.size() && exec[i + 1] == '%') ++i;
    }
    gint argc = 0;
    gchar** argv = nullptr;
    if (!g_shell_parse_argv(unescaped.c_str(), &argc, &argv, nullptr)) return std::nullopt;
    std::optional<std::string> program;
    if (argc == 1) program = argv[0];
    g_strfreev(argv);
    return program;
}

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
    if (!result.succeeded() || !result.output.empty()) {
        ADD_FAILURE() << tool << ": " << result.output;
        return false;
    }
    return true;
}

// A private home with its XDG folders; the real environment comes back afterwards.
class LaunchAtLogin : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : userVariables) {
            if (const char* value = std::getenv(name)) saved_[name] = value;
        }
        char pattern[] = "/tmp/corvane-login-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
        home = root / "home";
        data = root / "data";
        config = root / "config";
        fs::create_directories(home);
        ::setenv("HOME", home.c_str(), 1);
        ::setenv("XDG_DATA_HOME", data.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    }
    void TearDown() override {
        for (const char* name : userVariables) {
            auto it = saved_.find(name);
            if (it != saved_.end()) ::setenv(name, it->second.c_str(), 1);
            else ::unsetenv(name);
        }
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }

    std::unique_ptr<LaunchAtLoginManager> manager(std::optional<std::string> executable = std::nullopt,
                                                  XdgUserFolders::HomeLookup accountHome = {}) {
        auto folders = std::make_shared<XdgUserFolders>(accountHome);
        auto source = [executable] { return executable; };
        auto autostartExecutable = [] { return std::optional<std::string>("/opt/corvane/bin/corvane"); };
        return std::make_unique<LaunchAtLoginManager>(
            runner, std::make_shared<XdgAutostartLoginItem>(folders, autostartExecutable), folders, source);
    }

    fs::path plist() const { return data / "LaunchAgents" / "com.corvane.app.plist"; }
    fs::path entry() const { return config / "autostart" / "com.corvane.app.desktop"; }

    std::shared_ptr<FakeCommandRunner> runner = std::make_shared<FakeCommandRunner>();
    fs::path root, home, data, config;
    const std::string uid = std::to_string(::getuid());

private:
    std::map<std::string, std::string> saved_;
};

} // namespace

TEST_F(LaunchAtLogin, EnableCreatesFoldersAndBothFiles) {
    auto m = manager("/work/build/corvane");
    EXPECT_FALSE(m->isLaunchAtStartupEnabled());
    const auto result = m->enableLaunchAtStartup();
    EXPECT_TRUE(result.success);
    EXPECT_EQ(result.message, "Launch at startup enabled via LaunchAgent and ServiceManagement.");
    // Outside an application bundle the installed location is named.
    const std::string text = readWhole(plist());
    EXPECT_EQ(text, golden(CORVANE_INSTALLED_EXECUTABLE));
    EXPECT_EQ(runner->calls(), (std::vector<RecordedCommand>{
                                   {"/bin/launchctl", {"bootstrap", "gui/" + uid, plist().string()},
                                    CaptureMode::mergedOutputAndError}}));
    ASSERT_TRUE(fs::is_regular_file(entry()));
    const auto exec = desktopExec(entry());
    ASSERT_TRUE(exec);
    EXPECT_EQ(execProgram(*exec), "/opt/corvane/bin/corvane");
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
    runner->answerPath("/bin/launchctl", FakeCommandRunner::output("Bootstrap failed: 5: Input/output error\n", 5));
    const auto second = m->enableLaunchAtStartup();
    EXPECT_TRUE(second.success);
    EXPECT_EQ(readWhole(plist()), first);
    EXPECT_EQ(runner->calls().size(), 2u);
    // No temporary files are left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(plist().parent_path()), fs::directory_iterator()), 1);
}

TEST_F(LaunchAtLogin, DisableRemovesBothAndAlwaysSucceeds) {
    const std::vector<RecordedCommand> bootout = {
        {"/bin/launchctl", {"bootout", "gui/" + uid + "/com.corvane.app"}, CaptureMode::mergedOutputAndError}};
    auto m = manager();
    // Nothing enabled yet.
    auto result = m->disableLaunchAtStartup();
    EXPECT_TRUE(result.success);
    EXPECT_EQ(result.message, "Launch at startup disabled.");
    EXPECT_EQ(runner->calls(), bootout);

    ASSERT_TRUE(m->setLaunchAtStartup(true).success);
    runner->clear();
    result = m->setLaunchAtStartup(false);
    EXPECT_EQ(result.message, "Launch at startup disabled.");
    EXPECT_EQ(runner->calls(), bootout);
    EXPECT_FALSE(fs::exists(plist()));
    EXPECT_FALSE(fs::exists(entry()));
    EXPECT_FALSE(m->isLaunchAtStartupEnabled());
}

TEST_F(LaunchAtLogin, EitherMechanismCountsAsEnabled) {
    struct Case {
        bool loginItem;
        bool plistFile;
        bool enabled;
    };
    const Case cases[] = {{false, false, false}, {true, false, true}, {false, true, true}, {true, true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "login item " << c.loginItem << ", plist " << c.plistFile);
        std::error_code ignored;
        fs::remove_all(data, ignored);
        fs::remove_all(config, ignored);
        if (c.loginItem) {
            fs::create_directories(entry().parent_path());
            std::ofstream(entry()) << "[Desktop Entry]\n";
        }
        if (c.plistFile) {
            fs::create_directories(plist().parent_path());
            std::ofstream(plist()) << "";
        }
        EXPECT_EQ(manager()->isLaunchAtStartupEnabled(), c.enabled);
    }
}

TEST_F(LaunchAtLogin, ExecutablePathRuleAndEscaping) {
    struct Case {
        std::optional<std::string> running;
        std::string written; // as it appears in the file
        std::string meant;   // as an XML reader sees it
    };
    const std::string fallback = CORVANE_INSTALLED_EXECUTABLE;
    const Case cases[] = {
        {"/Applications/Corvane.app/Contents/MacOS/Corvane", "/Applications/Corvane.app/Contents/MacOS/Corvane",
         "/Applications/Corvane.app/Contents/MacOS/Corvane"},
        {"/opt/R&D <x>/Corvane.app/bin/it's \"it\"",
         "/opt/R&amp;D &lt;x&gt;/Corvane.app/bin/it&apos;s &quot;it&quot;",
         "/opt/R&D <x>/Corvane.app/bin/it's \"it\""},
        {"/usr/bin/corvane", fallback, fallback},
        {"/opt/\xff\xfe.app/corvane", fallback, fallback}, // not UTF-8
        {"/tmp/App/corvane", fallback, fallback},
        {std::nullopt, fallback, fallback},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.running.value_or("(none)"));
        auto m = manager(c.running);
        ASSERT_TRUE(m->enableLaunchAtStartup().success);
        const std::string text = readWhole(plist());
        EXPECT_EQ(text, golden(c.written));
        const auto strings = markupStrings(text);
        ASSERT_TRUE(strings);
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
        if (c.dataSet) ::setenv("XDG_DATA_HOME", data.c_str(), 1);
        else ::unsetenv("XDG_DATA_HOME");
        if (c.configSet) ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
        else ::unsetenv("XDG_CONFIG_HOME");
        runner->clear();
        auto m = manager("/x.app/corvane", [] { return std::optional<std::string>(); });
        EXPECT_FALSE(m->isLaunchAtStartupEnabled());
        const auto enabled = m->enableLaunchAtStartup();
        EXPECT_FALSE(enabled.success);
        EXPECT_EQ(enabled.message, c.enableMessage);
        const auto disabled = m->disableLaunchAtStartup();
        EXPECT_FALSE(disabled.success);
        EXPECT_EQ(disabled.message, c.disableMessage);
        EXPECT_TRUE(runner->calls().empty());
        EXPECT_FALSE(fs::exists(data));
    }
}

TEST_F(LaunchAtLogin, FailedWriteStopsBeforeLaunchctl) {
    // A folder where the file belongs makes the write fail even for root.
    fs::create_directories(plist());
    auto m = manager();
    const auto result = m->enableLaunchAtStartup();
    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.message.rfind("Failed to write LaunchAgent plist: ", 0), 0u) << result.message;
    EXPECT_GT(result.message.size(), std::string("Failed to write LaunchAgent plist: ").size());
    EXPECT_TRUE(runner->calls().empty());
    // The registration made before the write stays.
    EXPECT_TRUE(fs::is_regular_file(entry()));
}

TEST(XdgUserFolders, LookupRules) {
    struct Case {
        const char* name;
        std::optional<std::string> home, dataHome, configHome, account;
        std::optional<std::string> library, configuration;
    };
    const Case cases[] = {
        {"XDG folders win", "/h", "/d", "/c", "/acct", "/d", "/c"},
        {"home fallback", "/h", std::nullopt, std::nullopt, "/acct", "/h/.local/share", "/h/.config"},
        {"empty and relative XDG ignored", "/h/", "", "rel/c", "/acct", "/h/.local/share", "/h/.config"},
        {"account home when HOME unset", std::nullopt, std::nullopt, "/c", "/acct", "/acct/.local/share", "/c"},
        {"relative HOME ignored", "h", std::nullopt, std::nullopt, "/acct", "/acct/.local/share", "/acct/.config"},
        {"nothing known", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
    };
    std::map<std::string, std::optional<std::string>> saved;
    for (const char* name : userVariables) {
        const char* value = std::getenv(name);
        saved[name] = value ? std::optional<std::string>(value) : std::nullopt;
    }
    auto put = [](const char* name, const std::optional<std::string>& value) {
        if (value) ::setenv(name, value->c_str(), 1);
        else ::unsetenv(name);
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        put("HOME", c.home);
        put("XDG_DATA_HOME", c.dataHome);
        put("XDG_CONFIG_HOME", c.configHome);
        XdgUserFolders folders([&c] { return c.account; });
        EXPECT_EQ(folders.libraryFolder(), c.library);
        EXPECT_EQ(folders.configFolder(), c.configuration);
    }
    for (const auto& [name, value] : saved) put(name.c_str(), value);
}

TEST(XdgAutostartLoginItem, ExecQuotingRoundTrips) {
    struct Case {
        std::string path;
        std::string quoted;
    };
    const Case cases[] = {
        {"/usr/bin/corvane", "\"/usr/bin/corvane\""},
        {"/opt/My Apps/corvane", "\"/opt/My Apps/corvane\""},
        {"/a\"b`c$d\\e", "\"/a\\\"b\\`c\\$d\\\\e\""},
        {"/100%/%f", "\"/100%%/%%f\""},
        {"/it's;&|<>*?", "\"/it's;&|<>*?\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(desktopEntryQuoted(c.path), c.quoted);
        EXPECT_EQ(execProgram(c.quoted), c.path);
    }
}

TEST_F(LaunchAtLogin, AutostartEntryNamesAnAwkwardPathExactly) {
    const std::string awkward = "/opt/My \"Apps\"/100%/$x\\y/corvane";
    auto folders = std::make_shared<XdgUserFolders>();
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
    EXPECT_FALSE(latin1.registerService());
    EXPECT_FALSE(fs::exists(entry()));
}

TEST_F(LaunchAtLogin, CommandWords) {
    struct Case {
        std::vector<std::string> args;
        std::string output;
    };
    const std::string on = "Launch at startup enabled via LaunchAgent and ServiceManagement.\n";
    const std::string off = "Launch at startup disabled.\n";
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
