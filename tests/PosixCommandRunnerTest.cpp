/*
 * Runs real child processes through the command runner and compares the output, exit status, start
 * and time-limit flags it reports with what each child is known to do. Small shell scripts go
 * through one local helper, while helper programs and temporary scripts cover arguments,
 * descriptors and process creation. The capturing form returns the child's output in its result,
 * but the run-and-wait form lets the child write to this process's own standard output, so those
 * tests redirect that stream around the call. Stream capture, the subreaper setting and an
 * inheritable descriptor affect the whole process, so each test that uses one undoes it before it
 * ends.
 */
#include "Platform/linux/PosixCommandRunner.h"
#include "ChildProcess.h"
#include "fakes/TempTree.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

using namespace corvane;

namespace {

// Directory of the small helper programs, without a trailing slash: callers append names such as
// "/echo_arguments".
const std::string helperDir = CORVANE_TEST_HELPER_DIR;

// The script is a single argument to the shell, so redirections and exit codes in it are the
// shell's work and not the runner's. Each call uses a new runner with its default time limit.
CommandResult shell(const std::string& script, CaptureMode mode) {
    PosixCommandRunner runner;
    return runner.run("/bin/sh", {"-c", script}, mode);
}

} // namespace

// Every script runs twice, once per capture mode, so a script in the table must give the same
// result when repeated. Standard error must not appear in the output when only standard output is
// captured.
TEST(PosixCommandRunner, CapturesPerModeAndReportsExit) {
    struct Case {
        const char* name;
        const char* script;
        std::string stdoutOnly;
        std::string merged;
        // Empty when a signal ended the child, as there is no exit code then.
        std::optional<int> status;
    };
    // Octal 377 is a byte that never occurs in UTF-8, so even the valid "ok" before it is dropped.
    // In the next row the expected text has 3 letters, 2 bytes for the accented one, a NUL and an
    // exclamation mark, 7 bytes in all. The length is given because a plain C string would end at
    // the NUL.
    const Case cases[] = {
        {"both streams", "printf out; printf err >&2", "out", "outerr", 0},
        {"stderr only", "printf err >&2", "", "err", 0},
        {"no output", "true", "", "", 0},
        {"invalid UTF-8 is dropped whole", "printf 'ok\\377'", "", "", 0},
        {"multibyte UTF-8 and NUL kept", "printf 'caf\\303\\251\\000!'", std::string("caf\xC3\xA9\0!", 7),
         std::string("caf\xC3\xA9\0!", 7), 0},
        {"exit status", "printf x; exit 3", "x", "x", 3},
        {"error text with failure status", "echo 'no such setting' >&2; exit 1", "", "no such setting\n", 1},
        {"killed by a signal has no status", "printf y; kill -KILL $$", "y", "y", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto plain = shell(c.script, CaptureMode::standardOutput);
        EXPECT_TRUE(plain.started);
        EXPECT_EQ(plain.output, c.stdoutOnly);
        EXPECT_EQ(plain.exitStatus, c.status);
        const auto merged = shell(c.script, CaptureMode::mergedOutputAndError);
        EXPECT_TRUE(merged.started);
        EXPECT_EQ(merged.output, c.merged);
        EXPECT_EQ(merged.exitStatus, c.status);
    }
}

TEST(PosixCommandRunner, UnlaunchablePathsYieldNothingAndPrintNothing) {
    // A writable array, since mkdtemp replaces the X characters in place.
    char directory[] = "/tmp/corvane-runner-XXXXXX";
    ASSERT_NE(mkdtemp(directory), nullptr);
    const std::string notExecutable = std::string(directory) + "/plain-file";
    // Mode 0644 sets no execute bit. The content is a working script, so the permission alone is
    // what makes this file unlaunchable.
    const int fd = ::open(notExecutable.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    // 10 bytes for the first line and 8 for the second, newlines included.
    ASSERT_EQ(::write(fd, "#!/bin/sh\necho hi\n", 18), 18);
    ::close(fd);

    PosixCommandRunner runner;
    // An absent file, one without execute permission, a directory, two relative names and an empty
    // path. The relative names show that the runner neither searches PATH nor starts from the
    // current directory.
    for (const std::string& path : {std::string("/nonexistent/corvane-tool"), notExecutable, std::string(directory),
                                    std::string("sh"), std::string("bin/sh"), std::string()}) {
        SCOPED_TRACE(path);
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        const auto captured = runner.run(path, {"-c", "echo hi"}, CaptureMode::mergedOutputAndError);
        const auto waited = runner.runAndWait(path);
        // Both captures end before the first expectation, because a failure message printed during
        // a capture would be swallowed with the rest.
        const std::string printedOut = ::testing::internal::GetCapturedStdout();
        const std::string printedErr = ::testing::internal::GetCapturedStderr();
        EXPECT_FALSE(captured.started);
        EXPECT_EQ(captured.output, "");
        EXPECT_EQ(captured.exitStatus, std::nullopt);
        EXPECT_FALSE(waited.started);
        EXPECT_EQ(printedOut, "");
        EXPECT_EQ(printedErr, "");
    }
    ::unlink(notExecutable.c_str());
    ::rmdir(directory);
}

TEST(PosixCommandRunner, ToolsThatCannotRunAreNotSpawned) {
    // Pids in a fresh namespace count the processes created there.
    const std::filesystem::path unshare = "/usr/bin/unshare";
    if (!std::filesystem::exists(unshare)) GTEST_SKIP() << "no unshare tool";
    corvane::testing::TempTree dir;
    dir.write("not-executable", "#!/bin/sh\necho hi\n");
    dir.mkdir("folder");
    // With --fork the helper becomes process 1 of the new namespace, and --kill-child ends it if
    // unshare itself goes away. The three paths are refused for different reasons: no execute bit,
    // no such file, and a directory.
    corvane::testing::ChildProcess helper(
        {unshare.string(), "--pid", "--fork", "--kill-child", corvane::testing::helperPath("core_runner_spawn_order"),
         (dir.root() / "not-executable").string(), "/nonexistent/corvane-tool", (dir.root() / "folder").string()});
    ASSERT_TRUE(helper.started());
    const std::string output = helper.readAll(std::chrono::seconds(60));
    const auto status = helper.wait(std::chrono::seconds(30));
    ASSERT_TRUE(status);
    // Creating a namespace can be forbidden on a machine, and then the helper prints nothing. This
    // comes before the status check, which would otherwise report that as a failure.
    if (output.empty()) GTEST_SKIP() << "no private pid namespace here";
    ASSERT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << output;
    // The helper itself holds pid 1, so a 2 after the runner's attempts means that they used up no
    // pid. The later 4 shows that a real spawn does move the count.
    EXPECT_EQ(output, "after the runner: 2\nafter a direct spawn: 4\n");
}

// Covers the places where the limit can strike: while reading an open pipe, after the output has
// closed, and in the form that captures nothing. Each child prints its pid first, and exec keeps
// that pid for the sleep.
TEST(PosixCommandRunner, ToolPastTheTimeLimitIsKilledAndReaped) {
    corvane::testing::TempTree dir;
    // Prints its pid, then becomes a real sleep with that pid.
    dir.write("sleeper", "#!/bin/sh\necho $$\nexec /bin/sleep 30\n");
    // The runner refuses a file without an execute bit, so the script needs it before it can be
    // started.
    std::filesystem::permissions(dir.root() / "sleeper", std::filesystem::perms::owner_all);
    const std::string sleeper = (dir.root() / "sleeper").string();
    struct Case {
        const char* name;
        std::optional<CaptureMode> mode; // none for run-and-wait
        std::vector<std::string> arguments;
    };
    const Case cases[] = {
        {"still writing", CaptureMode::standardOutput, {"-c", "echo $$; exec /bin/sleep 30"}},
        {"output closed, still running",
         CaptureMode::mergedOutputAndError,
         {"-c", "echo $$; exec >&- 2>&-; exec /bin/sleep 30"}},
        {"run and wait", std::nullopt, {}},
    };
    // 200 ms leaves time to print the pid, yet is far below the 30 second sleep, so the child
    // cannot end by itself first.
    PosixCommandRunner runner(std::chrono::milliseconds(200));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CommandResult result;
        std::string printed;
        if (c.mode) {
            result = runner.run("/bin/sh", c.arguments, *c.mode);
            printed = result.output;
        } else {
            ::testing::internal::CaptureStdout();
            result = runner.runAndWait(sleeper);
            printed = ::testing::internal::GetCapturedStdout();
        }
        EXPECT_TRUE(result.started);
        EXPECT_TRUE(result.timedOut);
        // A child killed by any signal has no status, so the timeout flag is what tells this end
        // from the others.
        EXPECT_EQ(result.exitStatus, std::nullopt);
        EXPECT_FALSE(result.succeeded());
        const pid_t pid = static_cast<pid_t>(std::atoi(printed.c_str()));
        // atoi gives 0 if nothing was printed, and waitpid with 0 would ask about a whole process
        // group instead of this child.
        ASSERT_GT(pid, 0) << printed;
        // No longer a child of ours, not even a zombie: it was reaped.
        errno = 0;
        // WNOHANG keeps the test from blocking: a child still running would give 0, and an
        // unreaped one its pid.
        EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1);
        EXPECT_EQ(errno, ECHILD);
    }
    // Within the limit nothing is cut short.
    PosixCommandRunner patient(std::chrono::seconds(20));
    const auto quick = patient.run("/bin/sh", {"-c", "printf done; exit 3"}, CaptureMode::standardOutput);
    EXPECT_FALSE(quick.timedOut);
    EXPECT_EQ(quick.exitStatus, 3);
    EXPECT_EQ(quick.output, "done");
}

// A launchable tool has an absolute path that leads to an executable file and not to a directory.
// Links are followed, so the target decides.
TEST(PosixCommandRunner, LaunchableToolRule) {
    corvane::testing::TempTree dir;
    dir.write("plain", "data");
    dir.write("script", "#!/bin/sh\n");
    std::filesystem::permissions(dir.root() / "script", std::filesystem::perms::owner_all);
    std::filesystem::create_symlink("/bin/sh", dir.root() / "link-to-sh");
    std::filesystem::create_symlink(dir.root() / "missing", dir.root() / "dangling");
    struct Case {
        std::string path;
        bool launchable;
    };
    // The last path has 9 bytes: "/bin/sh", a NUL and an "x". A C call would stop at the NUL and
    // see the launchable "/bin/sh", so the rule has to look at the whole string.
    const Case cases[] = {
        {"/bin/sh", true},
        {(dir.root() / "script").string(), true},
        {(dir.root() / "link-to-sh").string(), true},
        {(dir.root() / "plain").string(), false},
        {(dir.root() / "dangling").string(), false},
        {dir.root().string(), false},
        {"/nonexistent/tool", false},
        {"sh", false},
        {"bin/sh", false},
        {"", false},
        {std::string("/bin/sh\0x", 9), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(isLaunchableTool(c.path), c.launchable);
    }
}

TEST(PosixCommandRunner, OutputBeyondThePipeBufferArrivesWhole) {
    constexpr std::size_t size = 4 * 1024 * 1024;
    for (auto mode : {CaptureMode::standardOutput, CaptureMode::mergedOutputAndError}) {
        // 4194304 bytes are the 4 MiB of the constant above, more than a pipe holds by default.
        // The child blocks until someone reads, so a runner that waited for the exit before
        // reading would hang. The zero bytes become "x" so the content can be checked.
        const auto result = shell("head -c 4194304 /dev/zero | tr '\\000' x", mode);
        ASSERT_EQ(result.output.size(), size);
        EXPECT_EQ(result.output.find_first_not_of('x'), std::string::npos);
        EXPECT_EQ(result.exitStatus, 0);
    }
}

TEST(PosixCommandRunner, EachArgumentArrivesUnchanged) {
    const std::vector<std::string> arguments = {
        "two words", "\"double\"", "'single'", "$HOME", "a;b && c", "line1\nline2", "", "*", "`id`", "\\n",
    };
    std::string expected;
    // The helper prints the length before each argument: "two words" becomes "9:two words" and an
    // empty argument "0:". The lengths keep the boundaries visible even when an argument contains
    // a newline.
    for (const auto& argument : arguments) expected += std::to_string(argument.size()) + ":" + argument + "\n";
    PosixCommandRunner runner;
    const auto result = runner.run(helperDir + "/echo_arguments", arguments, CaptureMode::standardOutput);
    EXPECT_TRUE(result.started);
    EXPECT_EQ(result.output, expected);
}

TEST(PosixCommandRunner, OnlyStandardDescriptorsReachTheChild) {
    // A descriptor of ours without close-on-exec must not leak either.
    const int leaky = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(leaky, 0);
    const std::string lister = helperDir + "/list_open_descriptors";
    PosixCommandRunner runner;
    for (auto mode : {CaptureMode::standardOutput, CaptureMode::mergedOutputAndError}) {
        // Only input, output and error may be open in the child; the descriptor opened above would
        // add a fourth line.
        EXPECT_EQ(runner.run(lister, {}, mode).output, "0\n1\n2\n");
    }
    // The run-and-wait form writes to our own standard output.
    ::testing::internal::CaptureStdout();
    const auto waited = runner.runAndWait(lister);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "0\n1\n2\n");
    EXPECT_TRUE(waited.started);
    EXPECT_EQ(waited.exitStatus, 0);
    ::close(leaky);
}

TEST(PosixCommandRunner, RunAndWaitReportsTheExit) {
    PosixCommandRunner runner;
    const auto result = runner.runAndWait("/bin/false");
    EXPECT_TRUE(result.started);
    EXPECT_EQ(result.exitStatus, 1);
    // The run-and-wait form captures nothing, so its output stays empty.
    EXPECT_EQ(result.output, "");
}

TEST(PosixCommandRunner, WaitsForAChildThatClosedItsOutputEarly) {
    // Output closed first, the exit status comes later: the status proves we waited for the exit.
    const auto result = shell("printf early; exec >&- 2>&-; sleep 0.2; exit 4", CaptureMode::mergedOutputAndError);
    EXPECT_EQ(result.output, "early");
    EXPECT_EQ(result.exitStatus, 4);
}

// The background sleep inherits the write end of the pipe, so end of file would come only after 30
// seconds. The runner therefore has to return once the shell itself has exited.
TEST(PosixCommandRunner, GrandchildHoldingThePipeDoesNotHoldTheRunner) {
    // Orphans come to us, so the grandchild can be checked and reaped here.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    const auto result = shell("sleep 30 & echo $!", CaptureMode::standardOutput);
    ASSERT_EQ(result.exitStatus, 0);
    const pid_t grandchild = static_cast<pid_t>(std::atoi(result.output.c_str()));
    // Guards the kill below: pid 0 would signal this test's own process group.
    ASSERT_GT(grandchild, 0);
    // Ended by our kill rather than by its own exit: it was still running when the runner returned.
    ::kill(grandchild, SIGKILL);
    int status = 0;
    // Works only because of the subreaper setting: once the shell is gone the sleep becomes a
    // child of this process, and otherwise waitpid would fail.
    ASSERT_EQ(::waitpid(grandchild, &status, 0), grandchild);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
}

TEST(PosixCommandRunner, ConcurrentCallsKeepTheirOwnOutput) {
    PosixCommandRunner runner;
    std::vector<std::thread> threads;
    // One slot per thread. Each thread writes only its own element, so no lock is needed, and the
    // slots are read after all threads have joined.
    std::vector<int> mismatches(8, 0);
    for (int t = 0; t < 8; ++t) {
        // The thread number is copied, as the loop goes on changing it; the shared runner and the
        // slots are captured by reference.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 10; ++i) {
                const std::string word = std::to_string(t) + "-" + std::to_string(i);
                const auto result =
                    runner.run(helperDir + "/echo_arguments", {word}, CaptureMode::mergedOutputAndError);
                // For thread 3 and round 7 the word is "3-7" and the expected output "3:3-7".
                // Output from another call would differ in the word, as no two calls share one.
                if (result.output != std::to_string(word.size()) + ":" + word + "\n") ++mismatches[t];
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(mismatches, std::vector<int>(8, 0));
}

TEST(PosixCommandRunner, SystemRunnerReallyRuns) {
    const auto result = systemCommandRunner()->run("/bin/echo", {"hello"}, CaptureMode::standardOutput);
    EXPECT_EQ(result.output, "hello\n");
    // Equal pointers mean that both calls hand out the same runner.
    EXPECT_EQ(systemCommandRunner().get(), systemCommandRunner().get());
}
