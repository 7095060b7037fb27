// The settings file: value forms, damaged files, other processes writing it, concurrent writers.
#include "Engine/UserDefaults.h"
#include "ChildProcess.h"
#include "Platform/WholeFiles.h"
#include "Platform/linux/XdgUserFolders.h"
#include "fakes/FakeEnvironment.h"
#include "fakes/FolderSnapshot.h"
#include "fakes/ReachableCopy.h"
#include "fakes/TempTree.h"

#include <glib.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdlib>
#include <memory>

namespace corvane {
namespace {

using testing::ChildProcess;
using testing::folderSnapshot;
using testing::runChild;
using testing::TempTree;
namespace fs = std::filesystem;

TEST(UserDefaultsTest, ValuesRoundTripAndKeysKeepEachOther) {
    TempTree home;
    // Neither nested nor corvane exists yet: the reads before the first write must cope with that,
    // and the write has to create both.
    FileUserDefaults defaults(home.root() / "nested" / "corvane" / "settings.ini");
    EXPECT_FALSE(defaults.integerForKey(kChargeLimitKey));
    EXPECT_FALSE(defaults.stringForKey(kMenuBarDisplayModeKey));
    ASSERT_TRUE(defaults.setInteger(kChargeLimitKey, 65));
    ASSERT_TRUE(defaults.setString(kMenuBarDisplayModeKey, "CPU %"));
    // Written raw, the leading space could be lost and the newline would end the entry, leaving
    // the rest as a broken line. The value has to be escaped on the way in and restored on the way
    // out.
    ASSERT_TRUE(defaults.setString("Odd.Value", " spaced; \"quoted\" = [x]\n second line"));
    EXPECT_EQ(defaults.integerForKey(kChargeLimitKey), 65);
    EXPECT_EQ(defaults.stringForKey(kMenuBarDisplayModeKey), "CPU %");
    EXPECT_EQ(defaults.stringForKey("Odd.Value"), " spaced; \"quoted\" = [x]\n second line");
    // The store keeps the number as given. Limits such as the 50 to 100 of the charge-limit
    // command are not its concern.
    ASSERT_TRUE(defaults.setInteger(kChargeLimitKey, -7));
    EXPECT_EQ(defaults.integerForKey(kChargeLimitKey), -7);
}

TEST(UserDefaultsTest, UnusableContentReadsAsNothingStored) {
    struct Case {
        const char* what;
        std::string content;
    };
    // The length of 10 is given because the content starts with a zero byte, at which a plain C
    // string would end. In the case that is not UTF-8 the limit's own line is sound, yet the bad
    // bytes under x spoil the whole file. 60% is not read as 60, and the twenty nines, above the
    // 64-bit maximum of 9223372036854775807, are not cut down to it.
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
    // The file cannot be parsed, so this write starts a new one and the old bytes would be lost.
    // They are first put beside it, unchanged, under the name ending in .corrupt.
    ASSERT_TRUE(defaults.setString(kMenuBarDisplayModeKey, "RAM %"));
    EXPECT_EQ(defaults.stringForKey(kMenuBarDisplayModeKey), "RAM %");
    EXPECT_EQ(home.read("settings.ini.corrupt"), damaged);
}

// The tree as folderSnapshot shows it, less the empty lock file that a write may leave beside the store.
std::string snapshotBesidesTheLock(const fs::path& root) {
    std::string text = folderSnapshot(root);
    // 384 is 0600 in decimal: the lock file is for its owner alone. The match covers the mode and
    // the empty content as well, so a lock file with other permissions or with something in it
    // stays in the text and fails the comparison.
    const std::string lock = "corvane/settings.ini.lock 384 file \n";
    if (const auto at = text.find(lock); at != std::string::npos) text.erase(at, lock.size());
    return text;
}

TEST(UserDefaultsTest, StandardFileFollowsTheUserFolderRules) {
    const auto account = accountHomeFolder();
    // If the account has no known home folder the expected path is empty, which is the unknown
    // place that the next test writes to.
    const fs::path fromAccount = account ? fs::path(*account) / ".config/corvane/settings.ini" : fs::path();
    struct Case {
        const char* name;
        // nullopt leaves the variable unset, which is a different case from setting it to an empty
        // string.
        std::optional<std::string> home, configHome;
        fs::path file;
    };
    // An absolute XDG_CONFIG_HOME wins and gets corvane/settings.ini added. If it is relative or
    // unset, HOME with .config is next, and if that is relative, empty or unset too, the account's
    // own home folder is used.
    const Case cases[] = {
        {"config home", "/h", "/tmp/somewhere", "/tmp/somewhere/corvane/settings.ini"},
        {"relative config home ignored", "/h", "relative/ignored", "/h/.config/corvane/settings.ini"},
        {"relative home ignored", "relhome", std::nullopt, fromAccount},
        {"empty home ignored", "", std::nullopt, fromAccount},
        {"no home", std::nullopt, std::nullopt, fromAccount},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto environment = std::make_shared<corvane::testing::FakeEnvironment>();
        environment->put("HOME", c.home);
        environment->put("XDG_CONFIG_HOME", c.configHome);
        XdgUserFolders folders(environment);
        EXPECT_EQ(standardSettingsFile(folders), c.file);
    }
}

TEST(UserDefaultsTest, FailedWritesSayWhyAndLeaveEverythingAsItWas) {
    // Root passes permission bits, so these block the write with things in the way instead.
    struct Case {
        const char* name;
        // A plain function pointer is enough, since the lambdas below capture nothing and get the
        // tree as an argument.
        void (*prepare)(const TempTree&);
        std::string reason; // with <root> for the tree's path
    };
    // Writing a file below settings.ini makes settings.ini itself a folder, and one that is not
    // empty, so nothing can quietly replace it.
    const Case cases[] = {
        {"a folder in place of the file", [](const TempTree& t) { t.write("corvane/settings.ini/keep", "x"); },
         "<root>/corvane/settings.ini: Is a directory, so it was left as it is"},
        {"a file in place of the folder", [](const TempTree& t) { t.write("corvane", "not a folder"); },
         "<root>/corvane: Not a directory"},
        {"a symlink planted as the lock file",
         [](const TempTree& t) {
             // Too many levels of symbolic links is what Linux answers when a file is opened
             // without following links and its last part is one. Had the link been followed,
             // victim would have been opened as the lock file.
             t.write("victim", "precious");
             fs::create_directories(t.root() / "corvane");
             fs::create_symlink(t.root() / "victim", t.root() / "corvane/settings.ini.lock");
         },
         "<root>/corvane/settings.ini.lock: Too many levels of symbolic links"},
        {"no room for the copy of a damaged file",
         [](const TempTree& t) {
             // The damaged file could be overwritten here, but its copy cannot be made because a
             // folder has that name. The write must then fail, or the damaged content would be
             // lost.
             t.write("corvane/settings.ini", "[Defaults\n\x01garbage");
             t.write("corvane/settings.ini.corrupt/keep", "x");
         },
         "no copy of the damaged file could be kept: <root>/corvane/settings.ini.corrupt: Is a directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempTree home;
        c.prepare(home);
        // Taken before the write and compared after it, so anything left behind by a half-done
        // write shows up, such as a temporary file.
        const std::string before = snapshotBesidesTheLock(home.root());
        FileUserDefaults defaults(home.root() / "corvane/settings.ini");
        const auto saved = defaults.setInteger(kChargeLimitKey, 60);
        EXPECT_FALSE(saved);
        std::string reason = c.reason;
        // 6 is the length of <root>. Each reason holds it exactly once, as replace throws when
        // find comes back with npos.
        reason.replace(reason.find("<root>"), 6, home.root().string());
        EXPECT_EQ(saved.message, reason);
        // The sentence shown to the user is built from the same reason, with a full stop added.
        EXPECT_EQ(saveFailureMessage("charge limit", saved), "Failed to save charge limit: " + reason + ".");
        EXPECT_EQ(snapshotBesidesTheLock(home.root()), before);
        EXPECT_FALSE(defaults.integerForKey(kChargeLimitKey));
    }
    // Where the store's place is unknown nothing is written anywhere.
    FileUserDefaults nowhere{fs::path()};
    // nowhere is built with braces because with parentheses round fs::path() the line would
    // declare a function.
    EXPECT_EQ(nowhere.setString(kMenuBarDisplayModeKey, "CPU %").message,
              "the user's config folder could not be determined");
    EXPECT_FALSE(nowhere.stringForKey(kMenuBarDisplayModeKey));
}

TEST(UserDefaultsTest, PlantedSymlinksAreReplacedNeverWrittenThrough) {
    struct Case {
        const char* name;
        std::string link;     // planted in corvane/
        bool damagedSettings; // settings.ini holds garbage, so the copy is written
        bool dangling;        // the link names a file that does not exist
    };
    const Case cases[] = {
        {"copy of a damaged file", "settings.ini.corrupt", true, false},
        {"copy of a damaged file, dangling", "settings.ini.corrupt", true, true},
    };
    const std::string damaged = "[Defaults\n\x01garbage";
    // A sound settings file, so that a link followed by mistake would find something it could read
    // and rewrite.
    const std::string victim = "[Defaults]\nOther.Key=7\n";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempTree home;
        home.mkdir("corvane");
        // The two targets test different mistakes: writing through the link would change victim,
        // or create not-there.
        const auto target = home.root() / (c.dangling ? "not-there" : "victim");
        if (!c.dangling) home.write("victim", victim);
        if (c.damagedSettings) home.write("corvane/settings.ini", damaged);
        fs::create_symlink(target, home.root() / "corvane" / c.link);
        FileUserDefaults defaults(home.root() / "corvane/settings.ini");
        const auto saved = defaults.setInteger(kChargeLimitKey, 70);
        // Unlike a link at the lock file's name, one at the copy's name does not stop the write:
        // the new file takes its place.
        ASSERT_TRUE(saved) << saved.message;
        EXPECT_EQ(defaults.integerForKey(kChargeLimitKey), 70);
        // The link itself became a plain file; what it named is as it was.
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(home.root() / "corvane" / c.link)));
        if (c.dangling) {
            EXPECT_FALSE(fs::exists(target));
        } else {
            EXPECT_EQ(home.read("victim"), victim);
        }
        if (c.damagedSettings) {
            EXPECT_EQ(home.read("corvane/settings.ini.corrupt"), damaged);
        }
    }
}

// What a careless user or another account may leave at the settings file's place. None of it is read
// through, opened for reading, copied or replaced: the defaults apply and a write says why it failed.
std::string unreadableNotice(const std::string& reason) {
    return "[Corvane] Settings not read: " + reason + ", so it was left as it is and the defaults apply.\n";
}

// The agent reads its settings again and again: an unreadable file is said once per process, for each cause.
TEST(UserDefaultsTest, AnUnreadableFileIsReportedOncePerProcessForEachCause) {
    TempTree home;
    // Opening a FIFO to read it normally blocks until someone writes to it, and /dev/zero never
    // ends, so a careless read would hang or fill the memory.
    const auto fifo = home.root() / "fifo.ini";
    const auto link = home.root() / "link.ini";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", link);
    FileUserDefaults fromFifo(fifo);
    FileUserDefaults fromLink(link);
    // A second store on the same file: what has been said is remembered for the whole process and
    // not for each object.
    FileUserDefaults fromFifoAgain(fifo);
    ::testing::internal::CaptureStderr();
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(fromFifo.integerForKey(kChargeLimitKey));
        EXPECT_FALSE(fromFifo.stringForKey(kMenuBarDisplayModeKey));
        // Nothing can be read, so the default applies, and notifications are on by default.
        EXPECT_TRUE(notificationsEnabled(fromFifoAgain));
        EXPECT_FALSE(fromLink.stringForKey(kMenuBarDisplayModeKey));
    }
    // A failed write says why in its result, not on stderr again.
    const auto saved = fromFifo.setInteger(kChargeLimitKey, 60);
    EXPECT_EQ(saved.message, fifo.string() + ": not a regular file, so it was left as it is");
    const std::string said = ::testing::internal::GetCapturedStderr();
    // Three rounds of four reads and one write give two lines, one for each cause. The FIFO's
    // comes first because it is read first in the loop.
    EXPECT_EQ(said, unreadableNotice(fifo.string() + ": not a regular file") +
                        unreadableNotice(link.string() + ": a symbolic link, which is not followed"));
    EXPECT_EQ(pathKindAt(fifo.string()), PathKind::other);
}

TEST(UserDefaultsTest, LinksFifosDevicesAndHugeFilesAreUnreadableAndLeftAlone) {
    struct Case {
        const char* name;
        void (*plant)(const TempTree&); // puts something at corvane/settings.ini
        std::string reason;             // after the file's path
    };
    // Most cases cannot be opened as an ordinary file of acceptable size, so reading stops before
    // any content is used. The second name is different: that file is regular and can be read, but
    // it does not parse, and it is not copied because its content also belongs to another name.
    // The last file is 2 << 20 bytes, or 2 MiB, twice the limit.
    const Case cases[] = {
        {"a FIFO", [](const TempTree& t) { ASSERT_EQ(::mkfifo((t.root() / "corvane/settings.ini").c_str(), 0600), 0); },
         ": not a regular file"},
        {"a link to /dev/zero",
         [](const TempTree& t) { fs::create_symlink("/dev/zero", t.root() / "corvane/settings.ini"); },
         ": a symbolic link, which is not followed"},
        {"a link to /dev/urandom",
         [](const TempTree& t) { fs::create_symlink("/dev/urandom", t.root() / "corvane/settings.ini"); },
         ": a symbolic link, which is not followed"},
        {"a link to another file that does not parse",
         [](const TempTree& t) {
             t.write("victim", "[Defaults\n\x01root:x:0:0:root:/root:/bin/bash\n");
             fs::create_symlink(t.root() / "victim", t.root() / "corvane/settings.ini");
         },
         ": a symbolic link, which is not followed"},
        {"a link to a settings file elsewhere",
         [](const TempTree& t) {
             // The values differ from the defaults on purpose: if the link were followed, the
             // commands below would print 77 and RAM %.
             t.write("victim", "[Defaults]\nCorvane.ChargeLimitPercent=77\nCorvane.MenuBarDisplayMode=RAM %\n");
             fs::create_symlink(t.root() / "victim", t.root() / "corvane/settings.ini");
         },
         ": a symbolic link, which is not followed"},
        {"a damaged file with a second name",
         [](const TempTree& t) {
             t.write("victim", "[Defaults\n\x01root:x:0:0:root:/root:/bin/bash\n");
             fs::create_hard_link(t.root() / "victim", t.root() / "corvane/settings.ini");
         },
         ": damaged, and not this user's own file to copy"},
        {"a character device (root only; skipped elsewhere)",
         [](const TempTree& t) {
             // Making a device needs privileges. Where it fails, a file ending in .skip is left
             // instead, and the loop passes over the case when it finds one.
             const auto path = t.root() / "corvane/settings.ini";
             // The null device's numbers: harmless even if opened.
             if (::mknod(path.c_str(), S_IFCHR | 0600, ::makedev(1, 3)) != 0) t.write("corvane/settings.ini.skip", "");
         },
         ": not a regular file"},
        {"a file over 1 MiB", [](const TempTree& t) { t.write("corvane/settings.ini", std::string(2 << 20, '\x01')); },
         ": larger than 1 MiB"},
    };
    // The defaults, as a home with no settings file shows them.
    TempTree clean;
    const std::map<std::string, std::string> cleanEnv{{"XDG_CONFIG_HOME", clean.root().string()}};
    // The default limit is taken from the program itself and not written out, so the test still
    // holds if the default changes.
    const std::string defaultLimit = runChild({CORVANE_EXECUTABLE, "charge-limit"}, cleanEnv).output;
    ASSERT_EQ(runChild({CORVANE_EXECUTABLE, "menubar-metric"}, cleanEnv).output,
              "Current menu bar metric: Watts. Options: watts, cpu, ram, battery, temp\n");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempTree home;
        home.mkdir("corvane");
        c.plant(home);
        if (fs::exists(home.root() / "corvane/settings.ini.skip")) continue;
        const auto file = home.root() / "corvane/settings.ini";
        // Taken once the thing is planted, so the comparison at the end covers it, whatever it
        // links to in this tree, and anything added beside it.
        const std::string before = snapshotBesidesTheLock(home.root());
        // A command that hangs or eats memory here is the fault: it is cut short rather than waited for.
        TempTree errors;
        // The errors go to a tree of their own, because a file in home would show up in its
        // snapshot.
        const auto stderrFile = errors.root() / "stderr";
        auto run = [&](std::vector<std::string> args) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
            // The colon is the shell's command that does nothing. Sanitizers reserve far more
            // address space than the limit below allows, so a build with one could not start under
            // it.
            const std::string limit = ":";
#else
            // The unit is 1024 bytes, so this is about 1 GB of address space. A program that read
            // /dev/zero to its end would fail at the limit.
            const std::string limit = "ulimit -v 1000000";
#endif
            // After sh -c and its script the next word becomes $0, here the executable, and the
            // rest become $@, so the arguments reach it without being parsed again. exec puts the
            // program in the shell's place: it inherits the limit, and wait sees its own exit
            // status. The 2> empties the file first, so it holds the errors of the latest run
            // alone.
            std::vector<std::string> argv{
                "/bin/sh", "-c", limit + "; exec \"$0\" \"$@\" 2>'" + stderrFile.string() + "'", CORVANE_EXECUTABLE};
            argv.insert(argv.end(), args.begin(), args.end());
            ChildProcess child(argv, {{"XDG_CONFIG_HOME", home.root().string()}});
            std::string output = child.readAll(std::chrono::seconds(10));
            const auto status = child.wait(std::chrono::seconds(5));
            // A setting that could not be saved still ends with status 0; a program killed or cut
            // short does not.
            EXPECT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "corvane " << args[0];
            return output;
        };
        EXPECT_EQ(run({"charge-limit", "60"}),
                  "Failed to save charge limit: " + file.string() + c.reason + ", so it was left as it is.\n");
        EXPECT_EQ(run({"menubar-metric", "cpu"}),
                  "Failed to save menu bar metric: " + file.string() + c.reason + ", so it was left as it is.\n");
        // A write says why it failed in its own message; a read applies the defaults and says why once.
        EXPECT_EQ(errors.read("stderr"), "");
        const std::string notice = unreadableNotice(file.string() + c.reason);
        // A damaged file can be read, it just holds nothing usable, so a read applies the defaults
        // silently. Its reason is given when a write is refused.
        const std::string expected = c.reason.find("damaged") == std::string::npos ? notice : "";
        EXPECT_EQ(run({"charge-limit"}), defaultLimit);
        EXPECT_EQ(errors.read("stderr"), expected);
        EXPECT_EQ(run({"menubar-metric"}), "Current menu bar metric: Watts. Options: watts, cpu, ram, battery, temp\n");
        // The same single notice again, because this run is a new process and the file was emptied
        // for it.
        EXPECT_EQ(errors.read("stderr"), expected);
        // Nothing was replaced, and nothing was copied beside it.
        EXPECT_EQ(snapshotBesidesTheLock(home.root()), before);
        // The store is also tried within the test's own process, where no memory limit or deadline
        // applies.
        FileUserDefaults defaults(file);
        EXPECT_FALSE(defaults.integerForKey(kChargeLimitKey));
    }
}

TEST(UserDefaultsTest, UnreadableFileOrReadOnlyFolderFailsTheWriteForAnOrdinaryUser) {
    // Permission bits do not stop root, so the command runs as "nobody" there.
    const bool root = ::geteuid() == 0;
    // Run by an ordinary user, the test uses that same account and changes no owner.
    const uid_t user = root ? 65534 : ::geteuid();
    // The comment line and the other key are there to be lost: a write that rebuilt the file from
    // the defaults would drop them, and the snapshot would show it.
    const std::string kept = "# chosen by hand\n[Defaults]\nCorvane.MenuBarDisplayMode=RAM %\nOther.Key=1\n";
    const testing::ReachableCopy executable(CORVANE_EXECUTABLE);
    ASSERT_FALSE(executable.path().empty());
    struct Case {
        const char* name;
        unsigned fileMode;
        unsigned folderMode;
        std::string reason; // after the folder's path
    };
    // Without permission to read, the file could still be replaced, since its folder is writable,
    // but the settings in it would be lost. In a read-only folder the file itself is readable, and
    // the write already fails at the lock file, which cannot be created there.
    const Case cases[] = {
        {"file mode 000", 0000, 0755, "/settings.ini: Permission denied, so it was left as it is"},
        {"read-only folder", 0644, 0555, "/settings.ini.lock: Permission denied"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempTree home;
        const auto folder = home.root() / "corvane";
        home.write("corvane/settings.ini", kept);
        ASSERT_EQ(::chmod(home.root().c_str(), 0755), 0);
        ASSERT_EQ(::chmod((folder / "settings.ini").c_str(), c.fileMode), 0);
        ASSERT_EQ(::chmod(folder.c_str(), c.folderMode), 0);
        // The tree is given to the user who will run the command, so that the mode bits are what
        // stops the write and not somebody else's ownership.
        if (root) {
            for (const fs::path& path : {home.root(), folder, folder / "settings.ini"}) {
                ASSERT_EQ(::chown(path.c_str(), user, user), 0);
            }
        }
        const std::string before = snapshotBesidesTheLock(home.root());
        const auto run =
            runChild({testing::helperPath("as_user"), std::to_string(user), executable.path(), "charge-limit", "60"},
                     {{"XDG_CONFIG_HOME", home.root().string()}});
        // Without the change of user root would pass the permission bits and the save would
        // succeed, so the whole test is skipped and not failed.
        if (run.output == "cannot drop privileges\n") GTEST_SKIP() << "cannot drop privileges here";
        EXPECT_EQ(run.exitStatus, 0);
        EXPECT_EQ(run.output, "Failed to save charge limit: " + folder.string() + c.reason + ".\n");
        EXPECT_EQ(snapshotBesidesTheLock(home.root()), before);
        // The test itself may remove the tree again.
        ::chmod(folder.c_str(), 0755);
    }
}

TEST(UserDefaultsTest, CommandLineSaysWhatCouldNotBeSaved) {
    TempTree home;
    home.write("corvane/settings.ini/keep", "x");
    const std::map<std::string, std::string> env{{"XDG_CONFIG_HOME", home.root().string()}};
    // Both commands must give the same reason; they differ in the name of the setting in front of
    // it.
    const std::string reason =
        (home.root() / "corvane/settings.ini").string() + ": Is a directory, so it was left as it is.\n";
    const auto limit = runChild({CORVANE_EXECUTABLE, "charge-limit", "60"}, env);
    EXPECT_EQ(limit.output, "Failed to save charge limit: " + reason);
    // The failure is told in words, on the same output as a success. Scripts that look at the exit
    // status alone see 0.
    EXPECT_EQ(limit.exitStatus, 0);
    EXPECT_EQ(runChild({CORVANE_EXECUTABLE, "menubar-metric", "cpu"}, env).output,
              "Failed to save menu bar metric: " + reason);
    EXPECT_EQ(home.read("corvane/settings.ini/keep"), "x");
}

TEST(UserDefaultsTest, CommandLineWritesAreReadByOtherProcesses) {
    TempTree home;
    const std::map<std::string, std::string> env{{"XDG_CONFIG_HOME", home.root().string()}};
    const auto set = runChild({CORVANE_EXECUTABLE, "charge-limit", "60"}, env);
    EXPECT_EQ(set.exitStatus, 0);
    // Set or not (this machine may have no battery), the limit is stored.
    EXPECT_THAT(set.output, ::testing::AnyOf("Hardware charge limit set to 60%.\n",
                                             ::testing::StartsWith("Failed to set charge limit: ")));
    // mem is accepted although the list of options names ram; what gets stored is the display
    // text, RAM %.
    EXPECT_EQ(runChild({CORVANE_EXECUTABLE, "menubar-metric", "mem"}, env).output,
              "Menu bar display metric set to: RAM %\n");

    // Built after both commands have ended, so these values can only have come through the file.
    FileUserDefaults defaults(home.root() / "corvane" / "settings.ini");
    EXPECT_EQ(defaults.integerForKey(kChargeLimitKey), 60);
    EXPECT_EQ(defaults.stringForKey(kMenuBarDisplayModeKey), "RAM %");
    // The next process reports the limit in force, not the controller's fresh default.
    EXPECT_EQ(runChild({CORVANE_EXECUTABLE, "charge-limit"}, env).output,
              "Current charge limit: 60%. Usage: Corvane charge-limit <50-100>\n");
    EXPECT_EQ(runChild({CORVANE_EXECUTABLE, "menubar-metric"}, env).output,
              "Current menu bar metric: RAM %. Options: watts, cpu, ram, battery, temp\n");
}

// Asks GLib directly, because FileUserDefaults treats a damaged file as one with nothing stored
// and would hide the damage. A missing file gives false too, so callers check first that it
// exists.
bool parses(const std::filesystem::path& file) {
    GKeyFile* keys = g_key_file_new();
    const bool ok = g_key_file_load_from_file(keys, file.c_str(), G_KEY_FILE_NONE, nullptr);
    g_key_file_free(keys);
    return ok;
}

TEST(UserDefaultsTest, ConcurrentWritersLeaveAReadableFileAndLoseNoOnesKey) {
    TempTree home;
    const auto file = home.root() / "corvane" / "settings.ini";
    // Each process gets the file, its own number and how many writes to make. Separate processes
    // are needed to test the lock between programs and not just between threads.
    const std::string writer = std::string(CORVANE_TEST_HELPER_DIR) + "/core_settings_writer";
    constexpr int kWriters = 8;
    constexpr int kWrites = 200;
    std::vector<std::unique_ptr<ChildProcess>> children;
    // All the writers are started before any is waited for, so that their writes overlap.
    for (int i = 0; i < kWriters; ++i) {
        children.push_back(std::make_unique<ChildProcess>(
            std::vector<std::string>{writer, file.string(), std::to_string(i), std::to_string(kWrites)}));
    }
    // Whenever the file exists while they write, it parses.
    int unreadable = 0;
    for (int i = 0; i < 300; ++i) {
        // Failures are counted and judged after the loop, so the writers are still waited for. A
        // file that vanished between the two calls would count as well: a write has to swap the
        // new file in whole, and never remove the old one first.
        if (std::filesystem::exists(file) && !parses(file)) ++unreadable;
    }
    for (auto& child : children) {
        const auto status = child->wait(std::chrono::minutes(2));
        // WEXITSTATUS means something only for a child that has exited, so a timeout or a signal
        // ends the test here.
        ASSERT_TRUE(status && WIFEXITED(*status));
        EXPECT_EQ(WEXITSTATUS(*status), 0);
    }
    EXPECT_EQ(unreadable, 0);

    // Each writer's last value survived every other writer's read-modify-write.
    FileUserDefaults defaults(file);
    for (int i = 0; i < kWriters; ++i) {
        // Writer 3 ends with 3 * 1000 + 199 = 3199. The factor 1000 exceeds the 200 writes, so no
        // two writers share a value. If one had saved over another from an outdated read, a key
        // would be missing or hold an older number.
        EXPECT_EQ(defaults.integerForKey("Corvane.Writer" + std::to_string(i)), i * 1000 + kWrites - 1) << i;
    }
}

} // namespace
} // namespace corvane
