/*
 * Checks the readers of processor ticks and of the process table, on small trees laid out like
 * /proc and on the running kernel. A fixture test writes the files, builds a LinuxProcessTable on
 * the tree's root and compares exact figures; a test on the real kernel can only rely on what
 * holds everywhere, such as finding its own process. The table is asked for single processes or
 * for a whole snapshot, and the two ways must agree on names. For a snapshot, the swap figures in
 * meminfo decide which files the memory figures come from.
 */
#include "Platform/linux/LinuxCpuTicks.h"
#include "Platform/linux/LinuxProcessTable.h"

#include "fakes/TempTree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sys/wait.h>
#include <unistd.h>

using namespace corvane;
using corvane::testing::TempTree;

// The kernel's columns are user, nice, system, idle, iowait, irq, softirq. Interrupt time is added
// to system, 50 + 3 + 2 = 55, and iowait to idle, 1000 + 20 = 1020. Four columns are enough, the
// others then counting as zero. The unreadable cpu2 line is dropped without spoiling the rest.
TEST(LinuxCpuTicks, ParsesPerCpuLinesOnly) {
    auto ticks = parseProcStat("cpu  9 9 9 9 9 9 9 0 0 0\n"
                               "cpu0 100 5 50 1000 20 3 2 0 0 0\n"
                               "cpu1 1 2 3 4\n"
                               "cpu2 garbage\n"
                               "intr 1 2 3\n");
    ASSERT_TRUE(ticks);
    ASSERT_EQ(ticks->size(), 2u);
    EXPECT_EQ((*ticks)[0].user, 100u);
    EXPECT_EQ((*ticks)[0].nice, 5u);
    EXPECT_EQ((*ticks)[0].system, 55u);
    EXPECT_EQ((*ticks)[0].idle, 1020u);
    EXPECT_EQ((*ticks)[1].idle, 4u);
    // Without a single usable per-processor line the result is nullopt, not an empty list.
    EXPECT_FALSE(parseProcStat(""));
    EXPECT_FALSE(parseProcStat("cpu 1 2 3 4\n"));
    EXPECT_FALSE(parseProcStat("cpu0 1 2 3\n")); // too few fields
}

TEST(LinuxCpuTicks, ReadsTheRealKernel) {
    auto ticks = LinuxCpuTicks().processorTicks();
    ASSERT_TRUE(ticks);
    EXPECT_GE(ticks->size(), 1u);
}

TEST(LinuxProcessTable, FixtureTree) {
    TempTree tree;
    tree.write("42/comm", "worker\n");
    // The footprint is RssAnon plus VmSwap, 1000 + 24 = 1024 kB, and so differs from the resident
    // 2048 kB.
    tree.write("42/status", "Name:\tworker\nVmRSS:\t  2048 kB\nRssAnon:\t  1000 kB\nVmSwap:\t    24 kB\n");
    // The name itself holds a space and a closing parenthesis, so fields can be counted only after
    // the last one. From there the major faults, field 12, are 77.
    tree.write("42/stat", "42 (odd ) name) S 1 1 1 0 -1 4194304 10 0 77 0 5 5\n");
    tree.write("7/comm", "");
    tree.write("7/status", "Name:\tx\nVmRSS: junk kB\n");
    tree.write("self/comm", "x\n");
    tree.write("abc/comm", "x\n");
    LinuxProcessTable table(tree.root());
    auto pids = table.listPids();
    ASSERT_TRUE(pids);
    // Names that are not numbers, such as self, are skipped, and the pids come in ascending order.
    EXPECT_EQ(*pids, (std::vector<Pid>{7, 42}));
    auto usage = table.processUsage(42);
    ASSERT_TRUE(usage);
    EXPECT_EQ(usage->physicalFootprintBytes, 1024u * 1024u);
    EXPECT_EQ(usage->residentBytes, 2048u * 1024u);
    EXPECT_EQ(usage->pageins, 77u);
    EXPECT_EQ(table.processName(42), "worker");
    EXPECT_FALSE(table.processName(7)); // empty comm
    // The process exists, so an unreadable figure counts as 0 and a usage is still returned; only
    // a missing process gives none.
    auto garbled = table.processUsage(7);
    ASSERT_TRUE(garbled);
    EXPECT_EQ(garbled->residentBytes, 0u);
    EXPECT_FALSE(table.processUsage(99)); // gone
    EXPECT_FALSE(LinuxProcessTable(tree.root() / "missing").listPids());
}

// The kernel cuts comm to 15 characters, so a name of that length may be incomplete. The
// executable's file name replaces it only if it begins with the same text: pid 5 gets its full
// name, while pid 6 runs something else and keeps comm.
TEST(LinuxProcessTable, LongNameComesFromTheExecutable) {
    TempTree tree;
    tree.write("5/comm", "qemu-system-x86\n");
    // The target need not exist, because the link's text is enough for the name.
    std::filesystem::create_symlink("/opt/bin/qemu-system-x86_64", tree.root() / "5/exe");
    tree.write("6/comm", "abcdefghijklmno\n");
    std::filesystem::create_symlink("/usr/bin/other-program-name", tree.root() / "6/exe");
    LinuxProcessTable table(tree.root());
    EXPECT_EQ(table.processName(5), "qemu-system-x86_64");
    EXPECT_EQ(table.processName(6), "abcdefghijklmno");
}

TEST(LinuxProcessTable, SeesItself) {
    LinuxProcessTable table;
    auto pids = table.listPids();
    ASSERT_TRUE(pids);
    EXPECT_NE(std::find(pids->begin(), pids->end(), ::getpid()), pids->end());
    auto usage = table.processUsage(::getpid());
    ASSERT_TRUE(usage);
    EXPECT_GT(usage->residentBytes, 0u);
    EXPECT_TRUE(table.processName(::getpid()));
}

// Listings in a row may reuse one another: a process started or reaped between them must still show.
TEST(LinuxProcessTable, ListingFollowsAChildFromStartToReaping) {
    LinuxProcessTable table;
    const auto has = [&](Pid pid) {
        auto pids = table.listPids();
        return pids && std::find(pids->begin(), pids->end(), pid) != pids->end();
    };
    // Listing twice before the fork gives the table something to reuse, so a stale listing would
    // show as a missing child.
    ASSERT_TRUE(table.listPids());
    ASSERT_TRUE(table.listPids());
    // The pipe keeps the child alive: it blocks reading until the parent closes the write end.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child must close its own copy of the write end first, or its read would never see the
    // end of the pipe and waitpid would hang. It leaves through _exit so that the test program's
    // exit handlers do not run twice.
    if (child == 0) {
        ::close(ready[1]);
        char byte = 0;
        (void)!::read(ready[0], &byte, 1); // until the test lets go
        ::_exit(0);
    }
    ::close(ready[0]);
    EXPECT_TRUE(has(child));
    EXPECT_TRUE(has(child)); // the same listing again
    ::close(ready[1]);
    int status = 0;
    // A process that has ended stays listed until it is reaped, so the child may be expected gone
    // only after this call.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_FALSE(has(child));
    // Through a full walk too, which lists on its own.
    ASSERT_TRUE(table.snapshot());
    EXPECT_FALSE(has(child));
}

TEST(LinuxProcessTable, SnapshotReadsEachProcessOnceFromItsDirectory) {
    TempTree tree;
    // The resident size in stat and statm is counted in pages, so expected bytes depend on the
    // machine's page size.
    const std::uint64_t page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    // Fields 3 to 24: state, ppid, pgrp, session, tty, tpgid, flags, minflt, cminflt, majflt (12), ...,
    // rss (24).
    const std::string tail = " S 1 1 1 0 -1 0 10 0 77 0 5 5 0 0 20 0 1 0 100 4096 300 0\n";
    tree.write("42/stat", "42 (odd ) name)" + tail);
    tree.write("42/status", "VmRSS:\t 2048 kB\nRssAnon:\t 1000 kB\nVmSwap:\t 24 kB\n");
    tree.write("5/stat", "5 (qemu-system-x86)" + tail);
    std::filesystem::create_symlink("/opt/bin/qemu-system-x86_64", tree.root() / "5/exe");
    tree.write("6/stat", "6 ()" + tail);     // no name
    // Resident minus shared pages in statm, 40 - 10 = 30, give this process's footprint.
    tree.write("7/stat", "7 (short) S 1\n"); // no resident size: statm
    tree.write("7/statm", "50 40 10 0 0 0 0\n");
    std::filesystem::create_directories(tree.root() / "8"); // nothing readable
    tree.write("self/stat", "1 (x)" + tail);

    struct Case {
        const char* meminfo;
        bool bound;              // no swap in use: the walk reads stat alone
        std::uint64_t footprint; // of pid 42
    };
    // With no swap in use the resident size of 300 pages serves as an upper bound for the
    // footprint. In the second row 100 - 60 = 40 kB are swapped out, so the resident size no
    // longer bounds it and the exact 1024 kB is read from status.
    const Case cases[] = {
        {"SwapTotal: 0 kB\nSwapFree: 0 kB\n", true, 300 * page},
        {"SwapTotal: 100 kB\nSwapFree: 60 kB\n", false, 1024 * 1024}, // status: RssAnon + VmSwap
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.meminfo);
        tree.write("meminfo", c.meminfo);
        // Built after meminfo is written, and anew for each row, so no state from the previous row
        // carries over.
        LinuxProcessTable table(tree.root());
        const auto taken = table.snapshot();
        ASSERT_TRUE(taken);
        std::map<Pid, ProcessEntry> byPid;
        std::vector<Pid> order;
        for (const auto& entry : *taken) {
            order.push_back(entry.pid);
            byPid[entry.pid] = entry;
        }
        // The order is by number; sorted as text, 42 would come first.
        EXPECT_EQ(order, (std::vector<Pid>{5, 6, 7, 8, 42}));

        const ProcessEntry& odd = byPid[42];
        EXPECT_EQ(odd.name, "odd ) name");
        ASSERT_TRUE(odd.usage);
        EXPECT_EQ(odd.footprintIsBound, c.bound);
        EXPECT_EQ(odd.usage->physicalFootprintBytes, c.footprint);
        EXPECT_EQ(odd.usage->residentBytes, c.bound ? 300 * page : 2048u * 1024u);
        EXPECT_EQ(odd.usage->pageins, 77u);

        EXPECT_EQ(byPid[5].name, "qemu-system-x86_64");
        EXPECT_FALSE(byPid[6].name);
        EXPECT_EQ(byPid[7].name, "short");
        // Pid 7 has no status file, so its figures are checked only where stat and statm are used.
        // Its footprint is computed from statm, hence not marked as a bound.
        if (c.bound) {
            ASSERT_TRUE(byPid[7].usage);
            EXPECT_FALSE(byPid[7].footprintIsBound);
            EXPECT_EQ(byPid[7].usage->physicalFootprintBytes, 30 * page);
        }
        EXPECT_FALSE(byPid[8].name);
        EXPECT_FALSE(byPid[8].usage);

        // The same walk over some pids only, in the order asked; one that is gone has no usage.
        const auto some = table.snapshotOf({42, 9, 5});
        ASSERT_TRUE(some);
        ASSERT_EQ(some->size(), 3u);
        EXPECT_EQ((*some)[0].pid, 42);
        EXPECT_EQ((*some)[0].name, "odd ) name");
        ASSERT_TRUE((*some)[0].usage);
        EXPECT_EQ((*some)[0].usage->physicalFootprintBytes, c.footprint);
        EXPECT_EQ((*some)[0].footprintIsBound, c.bound);
        EXPECT_EQ((*some)[1].pid, 9);
        EXPECT_FALSE((*some)[1].usage);
        EXPECT_EQ((*some)[2].name, "qemu-system-x86_64");
    }
    EXPECT_FALSE(LinuxProcessTable(tree.root() / "missing").snapshot());
}

TEST(LinuxProcessTable, SnapshotOfTheRealKernelHoldsThisProcess) {
    LinuxProcessTable table;
    const auto taken = table.snapshot();
    ASSERT_TRUE(taken);
    const auto self =
        std::find_if(taken->begin(), taken->end(), [](const ProcessEntry& entry) { return entry.pid == ::getpid(); });
    ASSERT_NE(self, taken->end());
    // The snapshot and the single lookup must settle on the same name for a process, including a
    // long one.
    EXPECT_EQ(self->name, table.processName(::getpid()));
    // Whether the entry holds a bound or an exact figure depends on this machine's swap, so the
    // usage is taken through exactUsage.
    const auto usage = exactUsage(table, *self);
    ASSERT_TRUE(usage);
    EXPECT_GT(usage->residentBytes, 0u);
}

// The rows agree with one walker per 200 processes, at least one, and at most four or the number
// of cores, whichever is less: 400 processes get two, and 1000 would get five but are held to
// four, or to two on two cores.
TEST(LinuxProcessTable, WalkerCount) {
    struct Case {
        std::size_t processes;
        unsigned cores;
        std::size_t walkers;
    };
    const Case cases[] = {
        {0, 8, 1},      {199, 8, 1},  {400, 8, 2},  {1000, 8, 4},
        {100000, 8, 4}, {1000, 2, 2}, {1000, 1, 1}, {1000, 0, 1}, // an unknown core count walks alone
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.processes) + " processes, " + std::to_string(c.cores) + " cores");
        EXPECT_EQ(LinuxProcessTable::walkerCount(c.processes, c.cores), c.walkers);
    }
}

// Every readable process gets figures of its own, so an entry lost, repeated or put in the wrong
// place by a walker shows up. Pid 250, for example, must have 250 page-ins and 500 resident pages.
TEST(LinuxProcessTable, LongListSplitAmongWalkersKeepsOrderAndFigures) {
    TempTree tree;
    const std::uint64_t page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    // No swap in use, so stat alone supplies the figures and no status files are needed.
    tree.write("meminfo", "SwapTotal: 0 kB\nSwapFree: 0 kB\n");
    constexpr Pid kCount = 1000;
    for (Pid pid = 1; pid <= kCount; ++pid) {
        if (pid % 97 == 0) continue; // listed but nothing readable
        const std::string id = std::to_string(pid);
        // Field 12 (major faults) is the pid, field 24 (resident pages) twice the pid.
        tree.write(id + "/stat", id + " (p" + id + ") S 1 1 1 0 -1 0 0 0 " + id + " 0 0 0 0 0 20 0 1 0 0 100 " +
                                     std::to_string(2 * pid) + " 0\n");
    }
    // The ten multiples of 97 get empty directories: they must be listed without name or usage and
    // must not shift their neighbours.
    for (Pid pid = 97; pid <= kCount; pid += 97) std::filesystem::create_directories(tree.root() / std::to_string(pid));
    // Makes sure the list is long enough to be split at all; on four cores it would be. How many
    // walkers really run depends on the machine.
    ASSERT_GT(LinuxProcessTable::walkerCount(kCount, 4), 1u);
    const auto taken = LinuxProcessTable(tree.root()).snapshot();
    ASSERT_TRUE(taken);
    ASSERT_EQ(taken->size(), static_cast<std::size_t>(kCount));
    for (Pid pid = 1; pid <= kCount; ++pid) {
        // Pids run from 1 without gaps, so a pid's place is one less than its number.
        const ProcessEntry& entry = (*taken)[static_cast<std::size_t>(pid - 1)];
        SCOPED_TRACE(pid);
        ASSERT_EQ(entry.pid, pid);
        if (pid % 97 == 0) {
            EXPECT_FALSE(entry.name);
            EXPECT_FALSE(entry.usage);
            continue;
        }
        EXPECT_EQ(entry.name, "p" + std::to_string(pid));
        ASSERT_TRUE(entry.usage);
        EXPECT_EQ(entry.usage->residentBytes, static_cast<std::uint64_t>(2 * pid) * page);
        EXPECT_EQ(entry.usage->pageins, static_cast<std::uint64_t>(pid));
    }
}
