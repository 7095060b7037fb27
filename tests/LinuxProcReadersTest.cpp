#include "Platform/linux/LinuxCpuTicks.h"
#include "Platform/linux/LinuxProcessTable.h"

#include "fakes/TempTree.h"

#include <gtest/gtest.h>

#include <fstream>
#include <unistd.h>

using namespace corvane;
using corvane::testing::TempTree;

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
    tree.write("42/status", "Name:\tworker\nVmRSS:\t  2048 kB\nRssAnon:\t  1000 kB\nVmSwap:\t    24 kB\n");
    tree.write("42/stat", "42 (odd ) name) S 1 1 1 0 -1 4194304 10 0 77 0 5 5\n");
    tree.write("7/comm", "");
    tree.write("7/status", "Name:\tx\nVmRSS: junk kB\n");
    tree.write("self/comm", "x\n");
    tree.write("abc/comm", "x\n");
    LinuxProcessTable table(tree.root());
    auto pids = table.listPids();
    ASSERT_TRUE(pids);
    EXPECT_EQ(*pids, (std::vector<Pid>{7, 42}));
    auto usage = table.processUsage(42);
    ASSERT_TRUE(usage);
    EXPECT_EQ(usage->physicalFootprintBytes, 1024u * 1024u);
    EXPECT_EQ(usage->residentBytes, 2048u * 1024u);
    EXPECT_EQ(usage->pageins, 77u);
    EXPECT_EQ(table.processName(42), "worker");
    EXPECT_FALSE(table.processName(7)); // empty comm
    auto garbled = table.processUsage(7);
    ASSERT_TRUE(garbled);
    EXPECT_EQ(garbled->residentBytes, 0u);
    EXPECT_FALSE(table.processUsage(99)); // gone
    EXPECT_FALSE(LinuxProcessTable(tree.root() / "missing").listPids());
}

TEST(LinuxProcessTable, LongNameComesFromTheExecutable) {
    TempTree tree;
    tree.write("5/comm", "qemu-system-x86\n");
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
